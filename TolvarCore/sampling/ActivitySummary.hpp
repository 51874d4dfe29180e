#pragma once
#include <string>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "sampling/ActivityHistory.hpp"
#include "sampling/ActivitySpike.hpp"

namespace tolvar {

struct Config;

namespace ActivityHistory {

// Everything shown about a past period in one value. Not stored.
struct Summary {
    // The number of points the chart list is thinned to.
    static constexpr int chartPoints = 360;

    std::vector<Point> points;               // oldest first, as given
    std::vector<Point> shown;                // thinned for drawing
    std::vector<std::pair<Date, Date>> hot;  // one closed range per heat run, its last minute included
    std::vector<Spike> spikes;               // newest first
    std::vector<Usage> topCPU;
    std::vector<Usage> topMemory;
    std::vector<std::string> cooling;

    Summary() = default;
    Summary(std::vector<Point> points, const Config& config);

    // The history file's points of the period, summed up.
    static Summary load(double hours, const Config& config, Date now, const std::string& path);

    bool operator==(const Summary&) const = default;
};

// At most n points that keep every peak of CPU, memory and swap and every low of free space.
std::vector<Point> thin(const std::vector<Point>& points, int n);
// One point standing for points[from, from + size).
Point bucket(const std::vector<Point>& points, size_t from, size_t size);
// Sentences on heat and busy time, in a fixed order.
std::vector<std::string> coolingAdvice(const std::vector<Point>& points, const Config& config);

}  // namespace ActivityHistory
}  // namespace tolvar
