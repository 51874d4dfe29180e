#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Outcome.hpp"

namespace tolvar {

// Signals to the user's own processes, each checked against the process's identity (its pid
// and its start in whole seconds since 1970) right before it is sent, through a pidfd opened
// before the check, so a pid that another process took meanwhile is never hit. Pids ≤ 1, the
// helper itself, its own process group and other users' processes are refused.
namespace ProcessSignals {

struct Member {
    pid_t pid = 0;
    std::uint64_t start = 0;
    bool operator==(const Member&) const = default;
    auto operator<=>(const Member&) const = default;
};

// The start of a process in whole seconds since 1970; nothing when it cannot be read.
std::optional<std::uint64_t> startOf(pid_t pid);
// True while the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid);

// The signal to one process, when it is still the one that started at `start`.
Outcome send(const Member& process, int signal);

// The processes of a process group now, with their starts.
std::vector<Member> groupMembers(pid_t group);
// The group of a process; nothing when it cannot be read.
std::optional<pid_t> groupOf(pid_t pid);
// The signal to a whole process group, sent only while every process in it is one of the
// given members (ended ones aside) and belongs to this user; never a group ≤ 1 or the helper's
// own group.
Outcome sendGroup(pid_t group, const std::vector<Member>& members, int signal);

// Waits until the process has ended or the time is up, without polling (a pidfd); true when
// it ended. A process that cannot be watched counts as ended when it no longer exists.
bool waitEnded(pid_t pid, double seconds);

}  // namespace ProcessSignals
}  // namespace tolvar
