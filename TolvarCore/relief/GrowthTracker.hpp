#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/Date.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

// A program that grew in memory over the window, and by how much (GB, always positive).
struct Grower {
    Program program;
    double growthGB = 0;
    bool operator==(const Grower&) const = default;
};

// Tracks each process's memory over a sliding window (the helper keeps one over 120 s).
struct GrowthTracker {
    struct Reading {
        Date at;
        double gb = 0;
        bool operator==(const Reading&) const = default;
    };

    double window = 0;                                    // seconds
    std::map<std::int32_t, std::vector<Reading>> points;  // per pid, oldest first

    explicit GrowthTracker(double window) : window(window) {}

    // Records the programs' memory now and returns those that grew over the window, largest
    // growth first (equal growth keeps the given order). A process missing from this reading
    // loses its history.
    std::vector<Grower> update(const std::vector<Program>& programs, Date now);
};

}  // namespace tolvar
