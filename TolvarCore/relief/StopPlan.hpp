#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Outcome.hpp"
#include "platform/ProcessControl.hpp"

namespace tolvar {

// How to stop chosen processes: whole process groups where every member may go (so a dev
// server's workers go with it), the rest one by one. Both lists follow the input order.
struct StopPlan {
    std::vector<std::int32_t> groups;   // process group ids to signal as a whole
    std::vector<std::int32_t> singles;  // process ids to signal one by one

    bool operator==(const StopPlan&) const = default;
};

// A group is whole-safe when it has members and none is unsafe; group ids 0 and 1 never are.
// members and unsafe are asked about each group at most once.
StopPlan stopPlan(const std::vector<std::int32_t>& pids,
                  const std::function<std::optional<std::int32_t>(std::int32_t)>& groupOf,
                  const std::function<std::vector<std::int32_t>(std::int32_t)>& members,
                  const std::function<bool(std::int32_t)>& unsafe);

// One member of a process group as a look at the system shows it.
struct GroupMember {
    ProcessRef process;
    std::uint32_t uid = 0;
    bool session = false;  // a session leader, or a coding-agent session's own process
    bool operator==(const GroupMember&) const = default;
};

// Signalling a whole process group reaches every process in it, so it is done only after the
// group is looked at again right before, and only when that look shows exactly the members
// (pids and starts) the plan was made from, all the user's own and none a session process.
struct GroupSignal {
    // The helper itself: its own process group and user.
    struct Self {
        std::int32_t group = 0;
        std::uint32_t uid = 0;
    };
    // The members of a group now.
    using Look = std::function<std::vector<GroupMember>(std::int32_t group)>;
    // Sends the signal to the group; each member is the identity it may still check.
    using Act = std::function<Outcome(std::int32_t group, int signal, const std::vector<GroupMember>& members)>;

    // Whether the group may be signalled: the reason when not.
    static Outcome check(std::int32_t group, const std::vector<GroupMember>& planned,
                         const std::vector<GroupMember>& now, const Self& self);

    // Looks, checks and only then acts. A refused group is not signalled at all: the caller
    // stops its chosen processes one by one instead.
    static Outcome send(std::int32_t group, int signal, const std::vector<GroupMember>& planned, const Look& look,
                        const Act& act, const Self& self);

    // The act through the process seam, which checks each member once more as it signals.
    static Act through(ProcessControl& control);
};

}  // namespace tolvar
