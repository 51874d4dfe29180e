/*
 * Compares each program's memory with its oldest reading still inside the window and returns those
 * that rose.
 */
#include "relief/GrowthTracker.hpp"

#include <algorithm>
#include <set>

namespace tolvar {

std::vector<Grower> GrowthTracker::update(const std::vector<Program>& programs, Date now) {
    std::set<std::int32_t> present;
    for (const Program& p : programs) present.insert(p.pid);
    std::erase_if(points, [&](const auto& entry) { return !present.contains(entry.first); });

    std::vector<Grower> growers;
    for (const Program& p : programs) {
        auto& readings = points[p.pid];
        readings.push_back({now, p.gb});
        std::erase_if(readings, [&](const Reading& r) { return now - r.at > window; });
        // With a 120 s window and readings of 1.0, 1.5 and 1.8 GB at 0, 60 and 130 s, the first
        // has gone and growth is 0.3. A first reading is compared with itself and gives 0.
        double growth = readings.empty() ? 0 : p.gb - readings.front().gb;
        if (growth > 0) growers.push_back({p, growth});
    }
    std::stable_sort(growers.begin(), growers.end(),
                     [](const Grower& a, const Grower& b) { return a.growthGB > b.growthGB; });
    return growers;
}

}  // namespace tolvar
