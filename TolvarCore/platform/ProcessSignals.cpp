/*
 * Signals a process or a group only after /proc still shows the pid and start second the caller
 * recorded. startOf and groupMembers supply those values, and send and sendGroup compare them
 * again later through check. send keeps a pidfd open across the check and signals through it,
 * while sendGroup lists the group afresh and signals it by number in one call.
 */
#include "platform/ProcessSignals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "platform/ProcFS.hpp"

namespace tolvar::ProcessSignals {

namespace {

bool ended(const procfs::Stat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// The recorded start and the one compared with it must be rounded alike, so startOf, groupMembers
// and check all come through here. The division drops the fraction: 250 ticks at 100 per second
// add 2 seconds to the boot time.
std::optional<std::uint64_t> startSeconds(const procfs::Stat& stat) {
    auto boot = procfs::bootTime();
    long ticks = procfs::clockTicksPerSecond();
    if (!boot || ticks <= 0) return std::nullopt;
    return *boot + stat.starttime / static_cast<std::uint64_t>(ticks);
}

// The same process, not ended, of this user, and not one the helper never signals.
Outcome check(const Member& process) {
    if (process.pid <= 1) return Outcome::failure("it is not a program Tolvar acts on");
    if (process.pid == ::getpid()) return Outcome::failure("it is Tolvar itself");
    auto stat = procfs::readStat(process.pid);
    if (!stat || ended(*stat)) return Outcome::failure("it has ended");
    // An empty start, when the boot time or tick rate cannot be had, also compares unequal, so an
    // identity that cannot be confirmed is refused.
    if (startSeconds(*stat) != process.start)
        return Outcome::failure("it has ended and another program has its process id now");
    if (procfs::readUid(process.pid) != ::getuid()) return Outcome::failure("it belongs to another user");
    return Outcome::success();
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::optional<std::uint64_t> startOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = procfs::readStat(pid);
    if (!stat) return std::nullopt;
    return startSeconds(*stat);
}

bool alive(pid_t pid) {
    if (pid <= 0) return false;
    auto stat = procfs::readStat(pid);
    return stat && !ended(*stat);
}

Outcome send(const Member& process, int signal) {
    if (process.pid <= 1) return Outcome::failure("it is not a program Tolvar acts on");
    // The descriptor holds the process the pid names now; checked after it is open, a signal
    // through it reaches nothing else.
    int fd = pidfdOpen(process.pid);
    if (fd < 0) return Outcome::failure("it has ended");
    Outcome allowed = check(process);
    if (!allowed) {
        ::close(fd);
        return allowed;
    }
    long sent = ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return sent == 0 ? Outcome::success() : Outcome::failure(std::strerror(err));
}

std::vector<Member> groupMembers(pid_t group) {
    std::vector<Member> members;
    if (group <= 1) return members;
    for (pid_t pid : procfs::listPids()) {
        auto stat = procfs::readStat(pid);
        if (!stat || stat->pgrp != group || ended(*stat)) continue;
        if (auto start = startSeconds(*stat)) members.push_back(Member{pid, *start});
    }
    return members;
}

std::optional<pid_t> groupOf(pid_t pid) {
    auto stat = procfs::readStat(pid);
    // Ended processes are not filtered out here: a zombie still listed in /proc yields its group.
    if (!stat) return std::nullopt;
    return stat->pgrp;
}

Outcome sendGroup(pid_t group, const std::vector<Member>& members, int signal) {
    if (group <= 1) return Outcome::failure("it is not a process group Tolvar signals");
    if (group == ::getpgrp()) return Outcome::failure("it is Tolvar's own process group");
    const std::set<Member> named(members.begin(), members.end());
    bool any = false;
    // Both fields take part in the comparison: if pid 500 was named with start 1700000100 and the
    // group now holds pid 500 started at 1700000900, the lookup misses and nobody is signalled.
    for (const Member& member : groupMembers(group)) {
        // One that was not named (another program under a reused id) keeps the group unsignalled.
        if (!named.count(member))
            return Outcome::failure("its process group now holds another program (pid " + std::to_string(member.pid) + ")");
        if (auto allowed = check(member); !allowed) return allowed;
        any = true;
    }
    // Named members that have ended are simply absent from the fresh list; only when nobody at all
    // is left does the call fail for that reason.
    if (!any) return Outcome::failure("it has ended");
    if (::killpg(group, signal) != 0) return Outcome::failure(std::strerror(errno));
    return Outcome::success();
}

bool waitEnded(pid_t pid, double seconds) {
    if (pid <= 0) return true;
    int fd = pidfdOpen(pid);
    // Without a descriptor there is nothing to wait on, so /proc is asked once and the answer
    // returned at once, whatever time was given.
    if (fd < 0) return !alive(pid);
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0));
    bool done = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (rc > 0) {
            done = true;
            break;
        }
        if (rc == 0 || (rc < 0 && errno != EINTR)) break;
    }
    ::close(fd);
    // After a timeout or a poll error, one last look at /proc still catches an end that poll did
    // not report.
    return done || !alive(pid);
}

}  // namespace tolvar::ProcessSignals
