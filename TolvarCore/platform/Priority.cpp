/*
 * Wraps the Linux calls for nice values, I/O priorities, capabilities and the nice limit. The
 * thread functions refuse ids of 0 or less, because the kernel takes 0 to mean the caller. Reads
 * give no value on failure and setters give false, so a caller can tell a refusal from a real
 * priority.
 */
#include "platform/Priority.hpp"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/ProcFS.hpp"

namespace tolvar::priority {
namespace {
constexpr int ioprioWhoProcess = 1;
constexpr int ioprioClassShift = 13;
}  // namespace

std::optional<int> niceOf(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    // -1 is a valid nice value as well as the error return, so only an errno cleared beforehand
    // can tell the two apart.
    errno = 0;
    int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (value == -1 && errno != 0) return std::nullopt;
    return value;
}

bool setNice(pid_t tid, int value) { return tid > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0; }

std::optional<int> ioPriorityOf(pid_t tid) {
    if (tid <= 0) return std::nullopt;
    long value = syscall(SYS_ioprio_get, ioprioWhoProcess, tid);
    if (value < 0) return std::nullopt;
    return static_cast<int>(value);
}

bool setIoPriority(pid_t tid, int value) {
    return tid > 0 && syscall(SYS_ioprio_set, ioprioWhoProcess, tid, value) == 0;
}

// Class 2 with level 4 gives 2 * 8192 + 4 = 16388; ioClassOf and ioLevelOf take that apart again.
int ioValue(int ioClass, int level) { return (ioClass << ioprioClassShift) | level; }
int ioClassOf(int value) { return value >> ioprioClassShift; }
int ioLevelOf(int value) { return value & ((1 << ioprioClassShift) - 1); }

bool hasCapability(int capability) {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // Version 3 spreads the capability bits over two 32-bit words: number 23 is bit 23 of word 0,
    // number 33 bit 1 of word 1.
    int word = capability / 32;
    if (word >= _LINUX_CAPABILITY_U32S_3) return false;
    return (data[word].effective & (1u << (capability % 32))) != 0;
}

bool hasCapSysNice() { return hasCapability(CAP_SYS_NICE); }
bool hasCapSysAdmin() { return hasCapability(CAP_SYS_ADMIN); }

std::optional<std::uint64_t> niceLimitOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    rlimit limit{};
    if (prlimit(pid, RLIMIT_NICE, nullptr, &limit) == 0) return static_cast<std::uint64_t>(limit.rlim_cur);
    // Without the right to ask, /proc/PID/limits says the same to everyone.
    auto text = procfs::readProcess(pid, "limits");
    if (!text) return std::nullopt;
    return parseNiceLimit(*text);
}

std::optional<std::uint64_t> parseNiceLimit(std::string_view limits) {
    auto at = limits.find("Max nice priority");
    if (at == std::string_view::npos) return std::nullopt;
    // The label is 17 characters long. The soft limit is the first column after it, so the hard
    // limit further right is not read.
    std::string rest(limits.substr(at + 17));
    size_t i = rest.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    if (rest.compare(i, 9, "unlimited") == 0) return RLIM_INFINITY;
    // stoull throws when no number stands here or it is too large; both become "no value".
    try {
        return std::stoull(rest.substr(i));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> ownNiceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tolvar::priority
