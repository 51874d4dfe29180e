/*
 * Answers the services' questions about processes and sends their signals by passing each one on.
 * Identity, liveness and permission come from control, while parents and groups come from table.
 * Signals take a ProcessRef instead of a bare pid, because the kernel can give a pid to a new
 * process once the old one is gone.
 */
#include "services/ServiceMachine.hpp"

#include <signal.h>

#include "sampling/ProcessSource.hpp"
#include "sampling/ProcessTree.hpp"

namespace tolvar {

std::optional<std::uint64_t> ServiceMachine::startOf(std::int32_t pid) const {
    auto process = control->identify(pid);
    if (!process) return std::nullopt;
    return process->start;
}

bool ServiceMachine::alive(std::int32_t pid) const { return control->identify(pid).has_value(); }

bool ServiceMachine::isUsers(std::int32_t pid) const {
    auto process = control->identify(pid);
    return process && control->check(*process).ok();
}

std::vector<std::int32_t> ServiceMachine::descendants(std::int32_t pid) const {
    std::vector<ProcessTree::Link> links;
    for (pid_t each : table->pids()) links.push_back({each, table->parentPid(each)});
    // The erase below needs this list to hold at least one entry, with pid itself in front.
    auto below = ProcessTree(links).below(pid);
    below.erase(below.begin());  // the process itself
    return below;
}

std::optional<std::int32_t> ServiceMachine::groupOf(std::int32_t pid) const { return table->processGroup(pid); }

std::vector<ProcessRef> ServiceMachine::groupMembers(std::int32_t group) const {
    std::vector<ProcessRef> members;
    // A process whose group is unknown compares unequal, and one that identify no longer finds is
    // left out.
    for (pid_t pid : table->pids())
        if (table->processGroup(pid) == group)
            if (auto process = control->identify(pid)) members.push_back(*process);
    return members;
}

Outcome ServiceMachine::signal(const ProcessRef& process, int signal) const {
    if (signal == SIGTERM) return control->terminate(process);
    if (signal == SIGKILL) return control->kill(process);
    return Outcome::failure("only SIGTERM and SIGKILL are sent to services");
}

}  // namespace tolvar
