/*
 * Lets one process at a time claim a home folder, through an exclusive flock whose descriptor
 * belongs to the lock object. A single routine makes the folder, opens the file, polls for the
 * lock and writes the pid; the other ways of taking it go through that routine and either hand the
 * lock to the caller or keep it in a process-wide slot. The kernel's lock decides who holds the
 * folder. The pid in the file is information only, so reading it and testing the lock are separate
 * questions.
 */
#include "platform/HelperLock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

constexpr auto retryEvery = std::chrono::milliseconds(200);
// A pid is a few bytes; anything larger is not a lock file of ours.
constexpr std::size_t lockFileLimit = 4096;

// Guards the slot below for the whole of `take`, its wait included. A flock belongs to the open
// file, not the process, so two threads trying at once would contend with each other.
std::mutex heldLock;
std::unique_ptr<HelperLock>& held() {
    // Never destroyed: the lock lasts until the process ends.
    static auto* lock = new std::unique_ptr<HelperLock>();
    return *lock;
}

// A decimal pid with an optional "+", blanks and line breaks around it.
std::optional<std::int32_t> pidIn(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars accepts a minus by itself, so without this check "+-5" would read as -5.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return pid;
}

}  // namespace

HelperLock::~HelperLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HelperLock::file(const std::string& home) { return joinPath(home, "helper.lock"); }

HelperLock::Attempt HelperLock::attempt(const std::string& home, double wait) {
    Attempt result;
    if (Outcome made = makeFolders(home, 0700); !made) {
        result.why = made.why();
        return result;
    }
    std::string path = file(home);
    // Opened without O_TRUNC, since the file may still name a holder whose lock is not ours yet.
    // O_CLOEXEC keeps a program started later from inheriting the descriptor and, with it, the
    // lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.why = "couldn't open " + path + ": " + std::strerror(errno);
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(wait > 0 ? wait : 0));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        int error = errno;
        bool contended = error == EWOULDBLOCK || error == EINTR;
        if (!contended || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            // Only a lock another process holds means another helper; anything else is a fault here.
            if (error == EWOULDBLOCK)
                result.heldElsewhere = true;
            else
                result.why = "couldn't lock " + path + ": " + std::strerror(error);
            return result;
        }
        std::this_thread::sleep_for(retryEvery);
    }

    // Emptied first: "981\n" written over "12345\n" would leave "981\n5\n", which `pidIn` refuses.
    // A failure here does not give up the lock.
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
        (void)writeAll(fd, std::to_string(::getpid()) + "\n");  // the pid only names the holder in a message
    result.lock = std::unique_ptr<HelperLock>(new HelperLock(path, fd));
    return result;
}

std::unique_ptr<HelperLock> HelperLock::acquire(const std::string& home, double wait) {
    return attempt(home, wait).lock;
}

bool HelperLock::take(const std::string& home, double wait) {
    std::lock_guard guard(heldLock);
    if (held()) return true;
    held() = acquire(home, wait);
    return held() != nullptr;
}

bool HelperLock::isHeld(const std::string& home) {
    int fd = ::open(file(home).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do result = ::flock(fd, LOCK_SH | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // A failure other than contention counts as not held.
    bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of the shared lock, when it was had
    return held;
}

std::optional<pid_t> HelperLock::holder(const std::string& home) {
    // Never through a link.
    FileRead text = readBounded(file(home), lockFileLimit, false);
    if (!text.ok()) return std::nullopt;
    auto pid = pidIn(text.bytes);
    if (!pid || *pid <= 0) return std::nullopt;
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
    if (::kill(*pid, 0) == 0 || errno == EPERM) return *pid;
    return std::nullopt;
}

}  // namespace tolvar
