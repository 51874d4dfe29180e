#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Outcome.hpp"
#include "platform/ProcessControl.hpp"

namespace tolvar {

class ProcessSource;
class ServiceProcesses;

// What the services work through: their programs are launched and watched by `launcher`, the
// process table is read through `table`, and every signal goes through `control`, checked
// against the process's pid and start right before it is sent. The reads below are the few
// the services make of the table and of the control.
struct ServiceMachine {
    std::shared_ptr<ServiceProcesses> launcher;
    std::shared_ptr<ProcessSource> table;
    std::shared_ptr<ProcessControl> control;

    // The start of the process that holds the pid now.
    std::optional<std::uint64_t> startOf(std::int32_t pid) const;
    // Exists and has not ended (a zombie has ended).
    bool alive(std::int32_t pid) const;
    // The process is the user's own, one the helper may act on (another user's never is).
    bool isUsers(std::int32_t pid) const;
    // Every process below this one, nearest first.
    std::vector<std::int32_t> descendants(std::int32_t pid) const;
    std::optional<std::int32_t> groupOf(std::int32_t pid) const;
    // The members of a group now, with their starts.
    std::vector<ProcessRef> groupMembers(std::int32_t group) const;
    // SIGTERM or SIGKILL; any other signal is refused.
    Outcome signal(const ProcessRef& process, int signal) const;
};

}  // namespace tolvar
