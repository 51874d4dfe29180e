#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ProcessControl.hpp"

namespace tolvar::test {

// Stands in for the live process seam: records every act it is asked for and answers as told.
// It keeps the seam's word on slowing (what it slowed stays listed until it is put back, and
// putting back what it did not slow is refused), so a test can follow the helper's bookkeeping.
class RecordingProcessControl : public ProcessControl {
public:
    struct Act {
        enum class Kind { backgroundOn, backgroundOff, terminate, kill, signalGroup };
        Kind kind = Kind::backgroundOn;
        ProcessRef process;  // a group act: the group id with start 0
        int signal = 0;
        bool operator==(const Act&) const = default;
    };

    // Every act asked for, the refused ones included, in order.
    std::vector<Act> acts;
    // The start identify() answers; a pid not listed started at 1000.
    std::map<pid_t, std::uint64_t> starts;
    // Pids that hold no process.
    std::set<pid_t> gone;
    // Acts on these pids are refused with the reason.
    std::map<pid_t, std::string> refuse;
    // When set, mayRestore() fails with this reason and nothing is slowed.
    std::optional<std::string> cannotRestore;
    // Only the pids listed in `starts` hold a process (a table a test plays in full).
    bool knownOnly = false;
    // When set: the members of a group now; a group signal is refused while the group holds
    // another process (as the live seam does).
    std::function<std::vector<ProcessRef>(pid_t group)> groupMembers;
    // When set: plays what an allowed signal does (a played process ends).
    std::function<void(const Act&)> obey;

    // The pids of the acts of one kind, in order.
    std::vector<pid_t> pidsOf(Act::Kind kind) const;

    std::optional<ProcessRef> identify(pid_t pid) override;
    Outcome check(const ProcessRef& process) override;
    Outcome mayRestore() override;
    Outcome setBackground(const ProcessRef& process, bool on) override;
    std::vector<SlowedProcess> slowed() override;
    void adopt(const std::vector<SlowedProcess>& earlier) override;
    Outcome terminate(const ProcessRef& process) override;
    Outcome kill(const ProcessRef& process) override;
    Outcome signalGroup(pid_t group, const std::vector<ProcessRef>& members, int signal) override;

private:
    Outcome signalled(const Act& act);

    std::map<pid_t, SlowedProcess> slowed_;
};

}  // namespace tolvar::test
