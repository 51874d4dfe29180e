/*
 * Lets one process at a time hold a lock file, through an flock on an open descriptor rather than
 * the file's existence, so a leftover file blocks nobody. take() keeps what acquire() returns for
 * the rest of the process. holder() only reads the pid written there and never tries the lock.
 */
#include "foundation/HelperLock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

namespace {

constexpr auto retryEvery = std::chrono::milliseconds(200);

std::mutex heldLock;
std::unique_ptr<HelperLock>& held() {
    // Never destroyed: the lock lasts until the process ends.
    static auto* lock = new std::unique_ptr<HelperLock>();
    return *lock;
}

// The lock file's text; never through a link.
std::optional<std::string> readLockFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging when a FIFO sits at this path.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > 4096) break;  // a pid is a few bytes; anything larger is not ours
    }
    ::close(fd);
    return text;
}

}  // namespace

HelperLock::~HelperLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HelperLock::file(const std::string& home) { return joinPath(home, "helper.lock"); }

std::unique_ptr<HelperLock> HelperLock::acquire(const std::string& home, double wait) {
    makeFolders(home, 0700);
    std::string path = file(home);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(wait > 0 ? wait : 0));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        int error = errno;
        // The deadline is checked after an attempt, so a wait of 0 still tries once, and 0.3 tries
        // at about 0, 0.2 and 0.4 seconds.
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(retryEvery);
    }

    std::string text = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held, so a waiting process cannot replace the holder's pid.
    // Without the truncation, "812" over "40961" would leave a stray "1" line that holder()
    // refuses.
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
        (void)ignored;
    }
    return std::unique_ptr<HelperLock>(new HelperLock(path, fd));
}

bool HelperLock::take(const std::string& home, double wait) {
    std::lock_guard guard(heldLock);
    // Once held, later calls succeed at once, whatever home they name; a failed attempt leaves
    // null, so the next call tries again.
    if (held()) return true;
    held() = acquire(home, wait);
    return held() != nullptr;
}

std::optional<pid_t> HelperLock::holder(const std::string& home) {
    auto text = readLockFile(file(home));
    if (!text) return std::nullopt;
    std::string number = trimmed(*text);
    std::string_view digits = number;
    // from_chars takes no plus sign, so one is dropped here: "+12" reads as 12, "++12" is refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (pid <= 0) return std::nullopt;
    // Signal 0 delivers nothing and only tests that the pid exists; EPERM means it does, under
    // another user.
    if (::kill(pid, 0) == 0 || errno == EPERM) return pid;
    return std::nullopt;
}

}  // namespace tolvar
