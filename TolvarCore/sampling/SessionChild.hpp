#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "foundation/DeviceKind.hpp"

namespace tolvar {

// One program started, directly or further down, by a coding-agent session.
struct SessionChild {
    std::int32_t pid = 0;
    std::string name;
    double gb = 0;
    double cpuPercent = 0;
    std::int32_t session = 0;  // pid of the session's own process
    std::string sessionName;   // the session's coding agent, e.g. "Claude Code"
    std::set<DeviceKind> drives;
    bool stoppable = true;

    bool operator==(const SessionChild&) const = default;
};

}  // namespace tolvar
