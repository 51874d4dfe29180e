#include "relief/SwapTrend.hpp"

#include <algorithm>

namespace tolvar {

void SwapTrend::add(double gb, Date at) {
    points.push_back({at, gb});
    // The new reading's time is the reference, so a clock that moved is judged by the readings alone.
    std::erase_if(points, [&](const Point& p) { return at - p.at > window; });
}

double SwapTrend::growthGB() const {
    if (points.size() < 2) return 0;
    return points.back().gb - points.front().gb;
}

}  // namespace tolvar
