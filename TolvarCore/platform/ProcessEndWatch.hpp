#pragma once
#include <sys/types.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace tolvar {

// Tells which of the processes it watches have ended, for one call however many it watches: a
// process descriptor (pidfd) per process, all in one epoll set that is only ever polled, so an
// end wakes nobody. A descriptor names the process it was opened on, never a later one under
// the same pid. It holds at most `budget` descriptors; beyond that, or where the kernel has no
// process descriptors, `watch` says no.
class ProcessEndWatch {
public:
    // The budget: the open-file limit less a reserve for everything else the process opens.
    ProcessEndWatch();
    explicit ProcessEndWatch(std::size_t budget);
    ~ProcessEndWatch();
    ProcessEndWatch(const ProcessEndWatch&) = delete;
    ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;

    // Starts watching whatever process holds `pid` now; true when it is watched (or already was).
    bool watch(pid_t pid);
    void unwatch(pid_t pid);
    // The watched pids whose processes have ended, ascending; each is told until it is unwatched.
    std::vector<pid_t> ended();
    std::size_t watched() const { return fds_.size(); }

private:
    int epoll_ = -1;
    bool unavailable_ = false;
    std::size_t budget_ = 0;
    std::unordered_map<pid_t, int> fds_;
};

// Raises this process's soft limit of open files towards `wanted` (never above the hard limit,
// never lowered); the limit in force afterwards.
std::size_t raiseOpenFileLimit(std::size_t wanted);

}  // namespace tolvar
