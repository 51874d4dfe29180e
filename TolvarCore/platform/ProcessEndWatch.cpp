/*
 * Keeps one pidfd per watched process in a shared epoll set and reads off which have ended with a
 * zero-timeout epoll_wait. The set is created by the first watch that passes the budget check, and
 * fds_ maps each pid to its descriptor, so its size is what is held against the budget. An ended
 * process keeps its descriptor and its place in the budget until unwatch is called. The default
 * budget is read once from the soft limit, so raiseOpenFileLimit helps it only when called before
 * construction.
 */
#include "platform/ProcessEndWatch.hpp"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvar {

namespace {

// Left for everything else: sockets, the folder watch, files being read, children's pipes.
constexpr std::size_t reserveFds = 512;

std::size_t softFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

ProcessEndWatch::ProcessEndWatch() {
    const std::size_t limit = softFileLimit();
    // The subtraction is unsigned, so a limit below the reserve must not reach it: 1024 leaves 512
    // descriptors, while 400 leaves none and watch then refuses every pid.
    budget_ = limit > reserveFds ? limit - reserveFds : 0;
}

ProcessEndWatch::ProcessEndWatch(std::size_t budget) : budget_(budget) {}

ProcessEndWatch::~ProcessEndWatch() {
    for (const auto& [pid, fd] : fds_) ::close(fd);
    if (epoll_ >= 0) ::close(epoll_);
}

bool ProcessEndWatch::watch(pid_t pid) {
    if (pid <= 0 || unavailable_) return false;
    if (fds_.count(pid)) return true;
    if (fds_.size() >= budget_) return false;
    if (epoll_ < 0) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            unavailable_ = true;
            return false;
        }
    }
    // pidfd_open sets close-on-exec itself.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // Only a missing system call is remembered for good; other failures, such as a pid that
        // has already gone, end this call alone.
        if (errno == ENOSYS) unavailable_ = true;
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(pid);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return false;
    }
    fds_.emplace(pid, fd);
    return true;
}

void ProcessEndWatch::unwatch(pid_t pid) {
    auto it = fds_.find(pid);
    if (it == fds_.end()) return;
    ::close(it->second);  // leaves the epoll set with its last descriptor
    fds_.erase(it);
}

std::vector<pid_t> ProcessEndWatch::ended() {
    std::vector<pid_t> pids;
    if (epoll_ < 0 || fds_.empty()) return pids;
    constexpr int batch = 256;
    epoll_event events[batch];
    // Level-triggered: an ended process stays ready until it is unwatched, and epoll hands the
    // ready ones out in turn, so batches are read until one comes short or comes round again.
    for (;;) {
        const int n = epoll_wait(epoll_, events, batch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t before = pids.size();
        bool again = false;
        for (int i = 0; i < n; ++i) {
            const auto pid = static_cast<pid_t>(events[i].data.u64);
            // Only earlier batches are searched. With exactly 256 ended, the first batch is full
            // and the second repeats it, which stops the loop; the repeats are removed below.
            again = again || std::find(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(before), pid) !=
                                 pids.begin() + static_cast<std::ptrdiff_t>(before);
            pids.push_back(pid);
        }
        if (n < batch || again) break;
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

std::size_t raiseOpenFileLimit(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY) target = std::min(target, limit.rlim_max);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        // With a soft limit of 1024, a hard limit of 4096 and 65536 wanted, the target is 4096; if
        // the kernel refuses, limit still holds 1024 and that is returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tolvar
