#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "relief/FrontTracker.hpp"
#include "relief/HangTracker.hpp"

namespace tolvar {

class SerialQueue;

// What the helper keeps between hang checks.
struct HangChecks {
    HangTracker hangs;
    std::set<std::int32_t> answered;  // apps that answered at least once while running
    bool running = false;             // a check is under way; no second one starts
    std::int64_t checks = 0;          // checks started
    FrontTracker fronts;              // when each app was last in front (fed by the stale work too)
    // The app and window in front now, as the desktop last told, and the window's own process
    // (a helper process of the app, or the app itself); none without a display.
    std::optional<std::int32_t> frontApp;
    std::optional<WindowKey> frontWindow;
    std::optional<std::int32_t> frontProcess;
    std::shared_ptr<SerialQueue> queue;  // "tolvar.hangs": the probes may take seconds
    // Held weakly by the answers on their way back, which are dropped once the helper is gone.
    std::shared_ptr<int> life = std::make_shared<int>(0);
};

}  // namespace tolvar
