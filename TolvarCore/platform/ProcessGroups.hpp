#pragma once
#include <sys/types.h>

#include <optional>
#include <vector>

#include "platform/ProcessControl.hpp"

namespace tolvar {

// Process groups and ends, as the services need them besides the acts of ProcessControl: who
// belongs to a group, and a wait for a process's end without polling.
namespace ProcessGroups {

// The group of a process; nothing when it cannot be read.
std::optional<pid_t> groupOf(pid_t pid);
// The processes of a group now (ended ones aside), with their starts.
std::vector<ProcessRef> members(pid_t group);

// Waits until the process has ended or the time is up, through a pidfd; true when it ended
// (a zombie has ended). A process that cannot be watched counts as ended when /proc no longer
// shows it running.
bool waitEnded(pid_t pid, double seconds);

}  // namespace ProcessGroups
}  // namespace tolvar
