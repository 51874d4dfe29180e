/*
 * Reads the machine's and its processes' figures from /proc, /sys and a few system calls. Most
 * figures come in pairs: a parse function that works on text alone, and a reader that fetches the
 * text and passes it on. Process files are opened relative to one descriptor of /proc that procDir
 * keeps for the life of the program. parseNumber and nextField are the common tools: both eat what
 * they read from the front of a view, so the order of the calls has to follow the order of the
 * fields. A process can end at any moment, so a failed read is an ordinary result and comes back
 * as an empty optional or list.
 */
#include "platform/ProcFS.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace tolvar::procfs {
namespace {

// Reads a one-record /proc file (stat, statm, status, io) with a single read: the kernel writes
// such a file whole into a buffer large enough for it, so a short read is the whole file and no
// second read is needed to see its end. A file longer than the buffer gives its first `cap`
// bytes, which is where every field read from it stands. -1 with errno on failure, else the length.
long readRecord(int dirfd, const char* path, char* buf, size_t cap) {
    int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    ssize_t n;
    do n = read(fd, buf, cap);
    while (n < 0 && errno == EINTR);
    // close may change errno, and callers report the errno of the read.
    int saved = errno;
    close(fd);
    errno = saved;
    return n < 0 ? -1 : static_cast<long>(n);
}

// "PID/leaf" into buf (relative to the /proc descriptor).
const char* relPath(char* buf, size_t cap, pid_t pid, const char* leaf) {
    std::snprintf(buf, cap, "%d/%s", static_cast<int>(pid), leaf);
    return buf;
}

// Skips blanks and tabs but not line feeds, so it cannot run on into the next line. On success the
// view starts right after the number; on failure both the view and `out` stay as they were. An
// unsigned `out` refuses a minus sign, and a number too large for its type counts as a failure.
template <class T>
bool parseNumber(std::string_view& text, T& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), out);
    if (ec != std::errc()) return false;
    text.remove_prefix(static_cast<size_t>(ptr - text.data()));
    return true;
}

// Stops in front of a line feed without eating it, so an empty result means that the line has no
// more fields, however often this is called again.
std::string_view nextField(std::string_view& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
    auto field = text.substr(i, j - i);
    text.remove_prefix(j);
    return field;
}

// Value of "Key:   123 kB" lines; `key` includes the colon.
std::optional<std::uint64_t> lineValue(std::string_view text, std::string_view key, bool kiloBytes) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // The key has to open the line: "write_bytes:" must not match inside
        // "cancelled_write_bytes:".
        if (line.substr(0, key.size()) == key) {
            line.remove_prefix(key.size());
            std::uint64_t v = 0;
            if (!parseNumber(line, v)) return std::nullopt;
            return kiloBytes ? v * 1024 : v;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The number of the /proc/stat line that starts with `key` (given with its newline and blank).
std::optional<std::uint64_t> statCounter(std::string_view procStat, std::string_view key) {
    // The line feed in the key ties the match to the start of a line. The first line of the text
    // can therefore never match, which is fine for the counters looked up here, as /proc/stat
    // opens with its "cpu" line.
    size_t at = procStat.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = procStat.substr(at + key.size());
    std::uint64_t v = 0;
    if (!parseNumber(rest, v)) return std::nullopt;
    return v;
}

}  // namespace

// Reads to the end in chunks, because files in /proc report a size of 0 and give no hint of their
// length. `out` is replaced, not appended to; it keeps its old text if the open fails and may hold
// a part if a read fails. Returns the length, or -1 with errno set.
long readAt(int dirfd, const char* path, std::string& out) {
    int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    out.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return static_cast<long>(out.size());
}

std::optional<std::string> readText(const std::string& path) {
    std::string out;
    if (readAt(AT_FDCWD, path.c_str(), out) < 0) return std::nullopt;
    return out;
}

// Opened on first use and never closed, since every process read goes through it. A failure is
// kept as well, so callers check for a negative value.
int procDir() {
    static const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

std::optional<std::string> readProcess(pid_t pid, const char* leaf) {
    if (pid <= 0 || procDir() < 0) return std::nullopt;
    char path[64];
    std::string out;
    if (readAt(procDir(), relPath(path, sizeof path, pid, leaf), out) < 0) return std::nullopt;
    return out;
}

std::optional<std::string> readProcessLink(pid_t pid, const char* leaf) {
    if (pid <= 0 || procDir() < 0) return std::nullopt;
    char path[64];
    relPath(path, sizeof path, pid, leaf);
    std::string out(256, '\0');
    for (;;) {
        // readlinkat cuts a long target silently, so a result that fills the buffer may be
        // incomplete. The buffer then grows fourfold, 256, 1024, 4096, 16384, 65536, and a target
        // that fills even the last one is given up.
        ssize_t n = readlinkat(procDir(), path, out.data(), out.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        if (out.size() >= 65536) return std::nullopt;
        out.resize(out.size() * 4);
    }
}

std::vector<pid_t> listPids() {
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (!dir) return pids;
    pids.reserve(512);
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Process folders have purely numeric names. This drops most others early, and the check
        // of `*ptr` below drops names that only begin with digits.
        if (name[0] < '1' || name[0] > '9') continue;
        pid_t pid = 0;
        auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
        if (ec == std::errc() && *ptr == '\0' && pid > 0) pids.push_back(pid);
    }
    closedir(dir);
    return pids;
}

std::optional<LoadavgTasks> parseLoadavgTasks(std::string_view text) {
    // Three load averages, "running/alive", then the last pid.
    for (int field = 0; field < 3; ++field)
        if (nextField(text).empty()) return std::nullopt;
    std::string_view tasks = nextField(text);
    size_t slash = tasks.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // From "0.10 0.20 0.30 2/345 6789" this leaves "345", so `tasks` becomes 345 and `last` 6789.
    tasks.remove_prefix(slash + 1);
    LoadavgTasks out;
    long long last = 0;
    // The tests run from left to right: the first eats the digits, and the second then requires
    // that nothing follows them.
    if (!parseNumber(tasks, out.tasks) || !tasks.empty() || !parseNumber(text, last) || last < 0 ||
        last > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    out.last = static_cast<pid_t>(last);
    return out;
}

std::optional<std::uint64_t> parseForkCount(std::string_view procStat) { return statCounter(procStat, "\nprocesses "); }

std::optional<PidMark> readPidMark() {
    // /proc mounted for another pid namespace lists pids this process's calls do not mean.
    static const bool ownNamespace = [] {
        // The link /proc/self holds the reader's pid as that mount of /proc counts it. If it
        // differs from getpid(), the two number processes differently. The answer is worked out
        // once and kept.
        char self[32];
        ssize_t n = readlink("/proc/self", self, sizeof self);
        return n > 0 && std::string_view(self, static_cast<size_t>(n)) == std::to_string(getpid());
    }();
    if (!ownNamespace) return std::nullopt;
    std::string text;
    if (readAt(AT_FDCWD, "/proc/loadavg", text) < 0) return std::nullopt;
    auto tasks = parseLoadavgTasks(text);
    // Read after the last pid: a start counted before it is never missing from the count.
    if (!tasks || readAt(AT_FDCWD, "/proc/stat", text) < 0) return std::nullopt;
    auto forks = parseForkCount(text);
    std::uint64_t busy = 0;
    // A "cpu" line that does not read leaves 0, which stands for unknown, and does not spoil the
    // rest of the mark.
    if (auto cpu = parseCpuLine(text)) busy = cpu->user + cpu->nice + cpu->system;
    long long pidMax = 0;
    std::string_view limit;
    if (!forks || readAt(AT_FDCWD, "/proc/sys/kernel/pid_max", text) < 0) return std::nullopt;
    limit = text;
    if (!parseNumber(limit, pidMax) || pidMax <= 1 || pidMax > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return PidMark{tasks->last, tasks->tasks, *forks, static_cast<pid_t>(pidMax), busy};
}

// Tells which pids may have been given out between two marks. An empty list means none were; no
// value means the marks cannot tell, or the ranges hold more than `budget` pids, and the caller
// has to find new processes another way. With pidMax 32768, a last pid that went from 32760 to 310
// gives 1 to 310 and 32761 to 32767, together 310 + 7 = 317 pids.
std::optional<std::vector<PidRange>> pidsHandedOut(const PidMark& before, const PidMark& after, std::size_t budget) {
    if (before.pidMax != after.pidMax || after.forks < before.forks || after.last >= after.pidMax ||
        before.last >= before.pidMax || after.last < 0 || before.last < 0)
        return std::nullopt;
    const std::uint64_t started = after.forks - before.forks;
    const std::uint64_t alive = std::max(before.tasks, after.tasks);
    // To come round to where it was, the cycle hands out every free pid and steps over every
    // pid in use (at most those alive plus those started): 2 * started + alive steps at least.
    // Allowing `alive` more covers starts counted a moment apart from the pid they took; and
    // the kernel skips the first 300 pids after going round.
    constexpr std::uint64_t reserved = 300;
    const auto cycle = static_cast<std::uint64_t>(after.pidMax);
    // Comparing `started` and `alive` with the cycle first keeps the sum far from overflowing.
    // With 10 started and 400 alive the sum is 20 + 800 + 300 = 1120, well below 32768, so the
    // pids cannot have gone round unnoticed.
    if (started > cycle || alive > cycle || 2 * started + 2 * alive + reserved >= cycle) return std::nullopt;
    std::vector<PidRange> ranges;
    if (after.last == before.last) return ranges;  // nothing handed out here
    if (started == 0) return std::nullopt;         // moved with nothing started: set by hand
    std::uint64_t count = 0;
    if (after.last > before.last) {
        ranges.push_back({before.last + 1, after.last});
        count = static_cast<std::uint64_t>(after.last - before.last);
    } else {
        // Round past the limit: from the start again, up to the last pid (ascending order).
        ranges.push_back({1, after.last});
        // If the earlier mark stood on the highest pid, pidMax - 1, nothing is left above it and
        // the range would be empty.
        if (before.last + 1 < after.pidMax) ranges.push_back({before.last + 1, after.pidMax - 1});
        count = static_cast<std::uint64_t>(after.last) + static_cast<std::uint64_t>(after.pidMax - 1 - before.last);
    }
    if (count > budget) return std::nullopt;
    return ranges;
}

// Tries each pid in the ranges with one clock call, without opening a file. The loop counts in
// long long so that stepping past the largest pid_t cannot overflow. Ranges in ascending order
// give leaders in ascending order.
std::vector<pid_t> processLeaders(const std::vector<PidRange>& ranges) {
    std::vector<pid_t> leaders;
    // A thread's id is no process's: its process clock is refused, as is a pid not in use.
    for (const PidRange& range : ranges)
        for (long long pid = std::max<long long>(range.first, 1); pid <= range.last; ++pid)
            if (processCpuNanos(static_cast<pid_t>(pid))) leaders.push_back(static_cast<pid_t>(pid));
    return leaders;
}

std::optional<Stat> parseStat(std::string_view text) {
    // "pid (comm) state ppid ...": comm may hold blanks and brackets, so cut at the last ')'.
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    Stat s;
    s.comm.assign(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    // Field 3 is the state; fields are counted from 1 with pid as field 1.
    std::string_view state = nextField(rest);
    if (state.size() != 1) return std::nullopt;
    s.state = state[0];
    long long ppid = 0;
    if (!parseNumber(rest, ppid)) return std::nullopt;
    s.ppid = static_cast<pid_t>(ppid);
    // Field 5. Each read moves `rest` on by one field, so reads and skips must stay in this order
    // and leave out none.
    long long pgrp = 0;
    if (!parseNumber(rest, pgrp)) return std::nullopt;
    s.pgrp = static_cast<pid_t>(pgrp);
    // Skip fields 6..8; field 9 holds the flags.
    for (int field = 6; field <= 8; ++field)
        if (nextField(rest).empty()) return std::nullopt;
    if (!parseNumber(rest, s.flags)) return std::nullopt;
    for (int field = 10; field <= 13; ++field)
        if (nextField(rest).empty()) return std::nullopt;
    // Fields 14 and 15, processor time in user and kernel mode, counted in clock ticks.
    if (!parseNumber(rest, s.utime) || !parseNumber(rest, s.stime)) return std::nullopt;
    for (int field = 16; field <= 21; ++field)
        if (nextField(rest).empty()) return std::nullopt;
    // Field 22, the start time in clock ticks since boot. Pids are used again, so pid and start
    // time together tell one process from a later one with the same pid.
    if (!parseNumber(rest, s.starttime)) return std::nullopt;
    return s;
}

bool isKernelThread(const Stat& stat) {
    constexpr std::uint32_t kernelThreadFlag = 0x00200000;  // PF_KTHREAD
    return (stat.flags & kernelThreadFlag) != 0;
}

// Reads /proc/PID/<name> into a stack buffer of Size bytes (room for the whole file) and parses
// it; the failure's errno goes to errnoOut when asked for.
template <size_t Size, class Parse>
auto readParsed(pid_t pid, const char* name, int* errnoOut, Parse parse) -> decltype(parse(std::string_view())) {
    // `parse` must return an optional, as its return type is used here too. When this line gives
    // up, no call has failed and errnoOut is left untouched, so a caller that looks at it should
    // set it beforehand.
    if (pid <= 0 || procDir() < 0) return std::nullopt;
    char path[64];
    char buf[Size];
    long n = readRecord(procDir(), relPath(path, sizeof path, pid, name), buf, sizeof buf);
    if (n < 0) {
        if (errnoOut) *errnoOut = errno;
        return std::nullopt;
    }
    return parse(std::string_view(buf, static_cast<size_t>(n)));
}

std::optional<Stat> readStat(pid_t pid, int* errnoOut) {
    // 52 numbers and a name: well under 2 KiB even with every number at its widest.
    return readParsed<2048>(pid, "stat", errnoOut, parseStat);
}

// The first three numbers are total size, resident and shared, counted in pages, not bytes. The
// size is read only to get past it.
std::optional<Statm> parseStatm(std::string_view text) {
    Statm m;
    std::uint64_t size = 0;
    if (!parseNumber(text, size) || !parseNumber(text, m.resident) || !parseNumber(text, m.shared)) return std::nullopt;
    return m;
}

std::optional<Statm> readStatm(pid_t pid, int* errnoOut) { return readParsed<256>(pid, "statm", errnoOut, parseStatm); }

std::optional<StatusMemory> parseStatusMemory(std::string_view text) {
    // Every status file has a "Name:" line, so a text without one is no status at all. Kernel
    // threads have the name but no memory lines; for them the figures below are 0 and not a
    // failure.
    if (text.find("Name:") == std::string_view::npos) return std::nullopt;
    StatusMemory m;
    m.rssAnon = lineValue(text, "RssAnon:", true).value_or(0);
    m.vmRSS = lineValue(text, "VmRSS:", true).value_or(0);
    m.vmSwap = lineValue(text, "VmSwap:", true).value_or(0);
    return m;
}

std::optional<StatusMemory> readStatusMemory(pid_t pid, int* errnoOut) {
    return readParsed<8192>(pid, "status", errnoOut, parseStatusMemory);
}

pid_t ownPid() { return getpid(); }

uid_t ownUid() {
    // Asked once per process looked at; the process's own user does not change.
    static const uid_t uid = getuid();
    return uid;
}

// Signal 0 delivers nothing: the kernel only checks that the process exists and that this one may
// signal it. False can mean either.
bool maySignal(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

void trimHeap() { malloc_trim(0); }

std::optional<uid_t> parseUid(std::string_view status) {
    // The line lists the real, effective, saved and file system user ids; the first number is the
    // real one.
    auto uid = lineValue(status, "Uid:", false);
    if (!uid) return std::nullopt;
    return static_cast<uid_t>(*uid);
}

std::optional<uid_t> readUid(pid_t pid) {
    auto text = readProcess(pid, "status");
    if (!text) return std::nullopt;
    return parseUid(*text);
}

// The clock id is built by hand: for pid 1, ~1 shifted left by 3 is 0xFFFFFFF0, and with the 2 it
// becomes 0xFFFFFFF2. The low bits 2 select the scheduler's clock, and the clear bit above them
// asks for the whole process, not one thread. The call fails when no process has this pid, which
// processLeaders uses as its test.
std::optional<std::uint64_t> processCpuNanos(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // The process-wide scheduler clock of a pid, as the kernel encodes it (what
    // clock_getcpuclockid gives, without its extra check call).
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(pid)) << 3) | 2;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::optional<std::uint64_t> parseWriteBytes(std::string_view text) { return lineValue(text, "write_bytes:", false); }

// The kernel lets only some callers read another process's io file, so no value is common here;
// the errno is not passed on.
std::optional<std::uint64_t> readWriteBytes(pid_t pid) { return readParsed<512>(pid, "io", nullptr, parseWriteBytes); }

long pageSize() {
    static const long size = sysconf(_SC_PAGESIZE);
    return size;
}

long clockTicksPerSecond() {
    static const long ticks = [] {
        long t = sysconf(_SC_CLK_TCK);
        // 100 is the usual tick rate on Linux and keeps callers that divide by the result away
        // from zero.
        return t > 0 ? t : 100;
    }();
    return ticks;
}

std::optional<std::uint64_t> parseBootTime(std::string_view procStat) { return statCounter(procStat, "\nbtime "); }

std::optional<std::uint64_t> bootTime() {
    // Read once and kept, a failed read included: later calls do not try again.
    static const std::optional<std::uint64_t> btime = []() -> std::optional<std::uint64_t> {
        auto text = readText("/proc/stat");
        if (!text) return std::nullopt;
        return parseBootTime(*text);
    }();
    return btime;
}

// Opens /proc/PID/<leaf> as a folder listing; null when it cannot be opened.
DIR* openProcessFolder(pid_t pid, const char* leaf) {
    if (pid <= 0 || procDir() < 0) return nullptr;
    char path[64];
    relPath(path, sizeof path, pid, leaf);
    int fd = openat(procDir(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // From here on the folder stream owns the descriptor, and closedir closes it too. Only when
    // fdopendir fails does it still have to be closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) close(fd);
    return dir;
}

namespace {

// The targets of the links in /proc/PID/fd, in descriptor order.
std::vector<std::string> descriptorTargets(pid_t pid) {
    // readdir promises no order, so the number is kept beside each target to sort by. Sorting the
    // names as text would put "10" before "2".
    std::vector<std::pair<long, std::string>> found;
    DIR* dir = openProcessFolder(pid, "fd");
    if (!dir) return {};
    std::string target(4096, '\0');
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, target.data(), target.size());
        // A descriptor may be closed between listing and reading, and a target that fills the
        // buffer may be cut short; both are left out. No target in the result is empty.
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) continue;
        long fd = std::strtol(entry->d_name, nullptr, 10);
        found.emplace_back(fd, target.substr(0, static_cast<size_t>(n)));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> targets;
    targets.reserve(found.size());
    for (auto& [fd, link] : found) targets.push_back(std::move(link));
    return targets;
}

}  // namespace

std::set<std::uint64_t> socketInodes(pid_t pid) {
    std::set<std::uint64_t> inodes;
    for (const auto& target : descriptorTargets(pid)) {
        std::string_view link(target);
        if (link.substr(0, 8) != "socket:[" || link.back() != ']') continue;
        std::uint64_t inode = 0;
        // "socket:[12345]" has 14 characters: 8 before the digits and 1 after them, which leaves
        // 14 - 9 = 5. The call to back() above relies on targets not being empty.
        auto digits = link.substr(8, link.size() - 9);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) inodes.insert(inode);
    }
    return inodes;
}

std::vector<std::string> openFilePaths(pid_t pid) {
    std::vector<std::string> paths;
    // Sockets, pipes and the like have targets such as "pipe:[123]" with no leading slash, and are
    // passed over. A file opened twice appears twice.
    for (auto& target : descriptorTargets(pid))
        if (target.starts_with("/")) paths.push_back(std::move(target));
    return paths;
}

std::vector<std::string> parseMappedPaths(std::string_view maps) {
    std::vector<std::string> paths;
    // Holds views into `maps`, which outlives it, so a path is copied only the first time it turns
    // up. A library usually has several mappings; the result lists it once, in the order of first
    // appearance.
    std::set<std::string_view> seen;
    for (std::size_t from = 0, to = 0; from < maps.size(); from = to + 1) {
        // find gives npos, the largest value, when no line feed is left, so the smaller of the two
        // is the end of the text.
        to = std::min(maps.find('\n', from), maps.size());
        std::string_view rest = maps.substr(from, to - from);
        // "start-end perms offset dev inode", then the path after the padding.
        for (int field = 0; field < 5; ++field)
            if (nextField(rest).empty()) rest = {};
        const std::size_t slash = rest.find_first_not_of(' ');
        // Anonymous mappings have nothing here, and names such as "[heap]" or "[stack]" do not
        // start with a slash. The path is taken to the end of the line, so blanks in it survive.
        if (slash == std::string_view::npos || rest[slash] != '/') continue;
        const std::string_view path = rest.substr(slash);
        if (seen.insert(path).second) paths.emplace_back(path);
    }
    return paths;
}

std::vector<std::string> mappedFilePaths(pid_t pid) {
    auto maps = readProcess(pid, "maps");
    return maps ? parseMappedPaths(*maps) : std::vector<std::string>{};
}

std::map<std::uint64_t, std::uint16_t> parseListeningSockets(std::string_view table) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    std::map<std::uint64_t, std::uint16_t> sockets;
    size_t at = table.find('\n');  // the header line
    // `at` stands on the line feed before the line to read, which is why the line begins at `at` +
    // 1. After the last line it becomes npos and ends the loop.
    while (at != std::string_view::npos && at < table.size()) {
        size_t end = table.find('\n', at + 1);
        std::string_view line = table.substr(at + 1, (end == std::string_view::npos ? table.size() : end) - at - 1);
        at = end;
        std::string_view rest = line;
        std::string_view fields[10];
        int count = 0;
        while (count < 10) {
            auto f = nextField(rest);
            if (f.empty()) break;
            fields[count++] = f;
        }
        // State 0A, decimal 10, is LISTEN. Testing `count` first matters, as a short line leaves
        // the later fields empty.
        if (count < 10 || fields[3] != "0A") continue;
        std::uint64_t inode = 0;
        auto [ptr, ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
        if (ec != std::errc() || inode == 0) continue;
        // The local address is "ADDRESS:PORT", the port in hexadecimal.
        std::string_view local = fields[1];
        size_t colon = local.rfind(':');
        unsigned port = 0;
        if (colon != std::string_view::npos)
            std::from_chars(local.data() + colon + 1, local.data() + local.size(), port, 16);
        sockets.emplace(inode, static_cast<std::uint16_t>(port));
    }
    return sockets;
}

std::set<std::uint64_t> parseListeningInodes(std::string_view table) {
    std::set<std::uint64_t> inodes;
    for (const auto& [inode, port] : parseListeningSockets(table)) inodes.insert(inode);
    return inodes;
}

std::map<std::uint64_t, std::uint16_t> listeningSockets(pid_t pid) {
    std::map<std::uint64_t, std::uint16_t> sockets;
    for (const char* leaf : {"net/tcp", "net/tcp6"}) {
        // The table under a process's own folder shows the sockets of its network namespace, so a
        // process in a container is looked up in the right place. If it cannot be read, the table
        // of this process's namespace stands in.
        auto text = readProcess(pid, leaf);
        if (!text) text = readText(std::string("/proc/") + leaf);
        if (!text) continue;
        // merge leaves an inode already present as it is, so an entry from the first table wins.
        sockets.merge(parseListeningSockets(*text));
    }
    return sockets;
}

std::set<std::uint64_t> listeningInodes(pid_t pid) {
    std::set<std::uint64_t> inodes;
    for (const auto& [inode, port] : listeningSockets(pid)) inodes.insert(inode);
    return inodes;
}

// Each thread has a numeric folder under "task", the main thread included, with the pid as its id.
// "." and ".." fail to parse as numbers and drop out. Threads can come and go during the listing,
// so it is a snapshot at best.
std::vector<pid_t> threadIds(pid_t pid) {
    std::vector<pid_t> tids;
    DIR* dir = openProcessFolder(pid, "task");
    if (!dir) return tids;
    while (dirent* entry = readdir(dir)) {
        pid_t tid = 0;
        const char* name = entry->d_name;
        auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), tid);
        if (ec == std::errc() && *ptr == '\0' && tid > 0) tids.push_back(tid);
    }
    closedir(dir);
    return tids;
}

std::optional<CpuLine> parseCpuLine(std::string_view text) {
    // The blank tells the total line "cpu " from the lines of single processors, "cpu0" and so on.
    if (text.substr(0, 4) != "cpu ") return std::nullopt;
    text.remove_prefix(4);
    CpuLine c;
    if (!parseNumber(text, c.user) || !parseNumber(text, c.nice) || !parseNumber(text, c.system) ||
        !parseNumber(text, c.idle))
        return std::nullopt;
    // Older kernels stop after idle; the later counters then stay 0.
    parseNumber(text, c.iowait) && parseNumber(text, c.irq) && parseNumber(text, c.softirq) &&
        parseNumber(text, c.steal);
    return c;
}

std::optional<CpuLine> readCpuLine() {
    char buf[512];
    // The first line is all that is needed; a short read is enough.
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The total stands at the very start of the file, so 512 bytes hold it and the text may end in
    // the middle of a later line.
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0) return std::nullopt;
    return parseCpuLine(std::string_view(buf, static_cast<size_t>(n)));
}

std::map<std::string, std::uint64_t> parseMeminfo(std::string_view text) {
    std::map<std::string, std::uint64_t> values;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        std::uint64_t v = 0;
        if (!parseNumber(rest, v)) continue;
        // Only lines with a unit are scaled: "MemTotal: 16384 kB" gives 16384 * 1024 = 16777216
        // bytes, while plain counts such as HugePages_Total stay as they are.
        bool kB = rest.find("kB") != std::string_view::npos;
        values[key] = kB ? v * 1024 : v;
    }
    return values;
}

std::optional<std::map<std::string, std::uint64_t>> readMeminfo(const std::string& path) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    auto values = parseMeminfo(*text);
    // A file that was read but held no figure is treated like one that could not be read, so a
    // caller never gets an empty map.
    if (values.empty()) return std::nullopt;
    return values;
}

std::uint64_t zramUsedBytes() {
    std::uint64_t total = 0;
    glob_t g{};
    if (glob("/sys/block/zram*/mm_stat", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            auto text = readText(g.gl_pathv[i]);
            if (!text) continue;
            std::string_view rest = *text;
            std::uint64_t orig = 0, compr = 0, used = 0;
            // The third number is the memory the device really takes up, compressed data with its
            // overhead; the first two are read only to reach it. A machine without zram gives 0.
            if (parseNumber(rest, orig) && parseNumber(rest, compr) && parseNumber(rest, used)) total += used;
        }
    }
    globfree(&g);
    return total;
}

std::optional<Pressure> parsePressure(std::string_view text) {
    Pressure p;
    bool some = false;
    auto avg10 = [](std::string_view line) -> std::optional<double> {
        size_t at = line.find("avg10=");
        if (at == std::string_view::npos) return std::nullopt;
        // strtod is locale-dependent; the kernel always writes "12.34".
        std::string_view number = line.substr(at + 6);
        size_t end = number.find(' ');
        number = number.substr(0, end);
        size_t dot = number.find('.');
        std::uint64_t whole = 0, frac = 0;
        auto w = number.substr(0, dot);
        if (std::from_chars(w.data(), w.data() + w.size(), whole).ec != std::errc()) return std::nullopt;
        double value = static_cast<double>(whole);
        if (dot != std::string_view::npos) {
            auto f = number.substr(dot + 1);
            if (!f.empty() && std::from_chars(f.data(), f.data() + f.size(), frac).ec == std::errc()) {
                double scale = 1;
                // The scale comes from the count of digits, so leading zeros keep their weight: in
                // "0.05" the fraction reads as 5 and is divided by 100, not 10.
                for (size_t i = 0; i < f.size(); ++i) scale *= 10;
                value += static_cast<double>(frac) / scale;
            }
        }
        return value;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, 5) == "some ") {
            auto v = avg10(line);
            // The "some" line is required and a bad one fails the whole text. A missing or bad
            // "full" line only leaves that figure at its default.
            if (!v) return std::nullopt;
            p.someAvg10 = *v;
            some = true;
        } else if (line.substr(0, 5) == "full ") {
            if (auto v = avg10(line)) p.fullAvg10 = *v;
        }
    }
    if (!some) return std::nullopt;
    return p;
}

std::optional<Pressure> readMemoryPressure(const std::string& path) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    return parsePressure(*text);
}

std::vector<ThermalZone> readThermalZones(const std::string& root) {
    std::vector<ThermalZone> zones;
    glob_t g{};
    std::string pattern = root + "/thermal_zone*";
    if (glob(pattern.c_str(), GLOB_ONLYDIR, nullptr, &g) != 0) {
        globfree(&g);
        return zones;
    }
    auto milli = [](const std::optional<std::string>& text) -> std::optional<double> {
        if (!text) return std::nullopt;
        std::string_view t = *text;
        long long v = 0;
        if (!parseNumber(t, v)) return std::nullopt;
        // The kernel gives thousandths of a degree: 45000 is 45.0.
        return static_cast<double>(v) / 1000.0;
    };
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        std::string zone = g.gl_pathv[i];
        auto temp = milli(readText(zone + "/temp"));
        // A zone that gives no temperature is left out altogether.
        if (!temp) continue;
        ThermalZone z;
        z.celsius = *temp;
        for (int trip = 0; trip < 64; ++trip) {
            std::string base = zone + "/trip_point_" + std::to_string(trip);
            auto type = readText(base + "_type");
            // Trip points are numbered from 0 without gaps, so the first missing type file ends
            // the list. A missing temperature, in contrast, skips just that one point.
            if (!type) break;
            auto value = milli(readText(base + "_temp"));
            if (!value) continue;
            std::string t = *type;
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
            z.trips.push_back(ThermalTrip{t, *value});
        }
        zones.push_back(std::move(z));
    }
    globfree(&g);
    return zones;
}

std::optional<double> loadAverage1() {
    double loads[3];
    // getloadavg returns how many averages it filled in; one is enough, as only the first is used.
    if (getloadavg(loads, 3) <= 0) return std::nullopt;
    return loads[0];
}

int onlineProcessors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // 0 stands for unknown, so a caller must check before dividing by it.
    return n > 0 ? static_cast<int>(n) : 0;
}

std::optional<VolumeFigures> volumeFigures(const char* path) {
    struct statvfs s {};
    if (statvfs(path, &s) != 0) return std::nullopt;
    // The first figure counts the blocks an ordinary user can still fill, without those reserved
    // for root; the second is the whole volume. Both are in bytes, and multiplying as doubles
    // keeps huge volumes from overflowing.
    return VolumeFigures{static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize),
                         static_cast<double>(s.f_blocks) * static_cast<double>(s.f_frsize)};
}

// This clock starts at an arbitrary point and is not moved when the time of day is set, so only
// differences between two readings have a meaning.
std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace tolvar::procfs
