#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "foundation/DeviceKind.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/GrowthTracker.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

struct ToolUsage;
struct Config;

// What to do against a freeze: the first three lists are acted on, the others only offered.
struct FreezePlan {
    std::vector<Program> slowDown;          // growing programs to move to background priority
    std::vector<Program> stop;              // idle local AI server processes to stop now
    std::vector<DeviceKind> shutDown;       // idle simulators or emulators to shut down now
    std::vector<Program> suggest;           // big apps the user could quit
    std::vector<Program> couldStop;         // idle local AI server processes to offer
    std::vector<DeviceKind> couldShutDown;  // idle devices to offer

    // Nothing to act on (suggestions and offers do not count).
    bool isEmpty() const { return slowDown.empty() && stop.empty() && shutDown.empty(); }
    bool operator==(const FreezePlan&) const = default;
};

// The plan for a risk: empty at none or while the freeze guard is off. alreadySlowed holds the
// pids already slowed or calmed.
FreezePlan planFreeze(FreezeRisk risk, const std::vector<Grower>& growers, const std::vector<ToolUsage>& tools,
                      const std::vector<DeviceStatus>& devices, const std::vector<Program>& topMemory,
                      const std::set<std::int32_t>& alreadySlowed, const Config& config);

}  // namespace tolvar
