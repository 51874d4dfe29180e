#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// How long each process has been quiet: a smoothed CPU share per process and when it was last
// busy. The helper feeds it every process once per reading round; nothing here reads the clock.
struct QuietTracker {
    struct Sample {
        std::int32_t pid = 0;
        double cpu = 0;  // per cent of one core
    };

    // Both hold exactly the pids of the latest reading.
    std::map<std::int32_t, Date> lastBusy;
    std::map<std::int32_t, double> average;

    // Replaces both maps: a process missing from this reading is forgotten, a new one starts its
    // quiet time now, and one whose smoothed share reaches busyCPU is busy now.
    void update(const std::vector<Sample>& samples, double busyCPU, double smoothing, Date now);
    // Seconds since the process was last busy; 0 for one not tracked.
    double idleFor(std::int32_t pid, Date now) const;

    bool operator==(const QuietTracker&) const = default;
};

}  // namespace tolvar
