#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "foundation/Date.hpp"
#include "foundation/DeviceKind.hpp"
#include "sessions/SessionCleanup.hpp"

namespace tolvar {

// What the helper keeps about programs left running by finished coding sessions.
struct LeftoverWatch {
    SessionCleanup cleanup;
    // When each device kind's app was last in front (none headless: nothing is in front).
    std::map<DeviceKind, Date> deviceFront;
    // Leftovers already named in a suggestion, each named once while it stays one.
    std::set<std::int32_t> suggested;
};

}  // namespace tolvar
