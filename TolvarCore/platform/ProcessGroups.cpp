/*
 * Answers questions about groups and ends from /proc, with a pidfd added for the timed wait.
 * States Z and X count as ended throughout, so a zombie has no group here and is nobody's member.
 */
#include "platform/ProcessGroups.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/ProcFS.hpp"

namespace tolvar::ProcessGroups {

namespace {

bool ended(const procfs::Stat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

bool running(pid_t pid) {
    auto stat = procfs::readStat(pid);
    return stat && !ended(*stat);
}

}  // namespace

std::optional<pid_t> groupOf(pid_t pid) {
    auto stat = procfs::readStat(pid);
    if (!stat || ended(*stat)) return std::nullopt;
    return stat->pgrp;
}

std::vector<ProcessRef> members(pid_t group) {
    std::vector<ProcessRef> found;
    if (group <= 1) return found;
    auto boot = procfs::bootTime();
    long ticks = procfs::clockTicksPerSecond();
    if (!boot || ticks <= 0) return found;
    for (pid_t pid : procfs::listPids()) {
        auto stat = procfs::readStat(pid);
        if (!stat || stat->pgrp != group || ended(*stat)) continue;
        // starttime counts clock ticks since boot: 12345 ticks at 100 per second, on a boot time
        // of 1700000000, give 1700000123, the fraction dropped.
        found.push_back(ProcessRef{pid, *boot + stat->starttime / static_cast<std::uint64_t>(ticks)});
    }
    return found;
}

bool waitEnded(pid_t pid, double seconds) {
    if (pid <= 0) return true;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return !running(pid);
    using Clock = std::chrono::steady_clock;
    // The cap keeps the millisecond count within poll's int, as 1e6 seconds are 1e9 ms. NaN and
    // both infinities become 0, a look without waiting.
    double limit = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e6) : 0;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    bool done = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (rc > 0) {
            done = true;
            break;
        }
        // An interrupted poll goes round again with the time left worked out afresh, so signals do
        // not lengthen the wait.
        if (rc == 0 || errno != EINTR) break;
    }
    ::close(fd);
    return done || !running(pid);
}

}  // namespace tolvar::ProcessGroups
