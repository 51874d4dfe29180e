#pragma once
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// A sliding window of swap readings; its growth is the newest minus the oldest reading.
struct SwapTrend {
    struct Point {
        Date at;
        double gb = 0;
        bool operator==(const Point&) const = default;
    };

    double window = 0;          // seconds
    std::vector<Point> points;  // within the window, oldest first

    explicit SwapTrend(double window) : window(window) {}

    // Appends the reading and drops every point more than `window` seconds older than it.
    void add(double gb, Date at);
    // Last minus first; 0 with fewer than two points, negative when swap shrank.
    double growthGB() const;
};

}  // namespace tolvar
