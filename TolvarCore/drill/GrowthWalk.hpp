#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "foundation/Date.hpp"

namespace tolvar {

// One pass over a folder tree: its size, how much of it is new since a time, what is private to
// it, when anything in it was last read, and how size and new bytes split over its sub-paths
// down to a depth. Stops at a deadline. Stays on the mount it starts on: a file system mounted
// below the folder is not entered.
struct GrowthWalk {
    struct Part {
        std::int64_t allocated = 0;
        std::int64_t new_ = 0;
        bool operator==(const Part&) const = default;
    };

    std::int64_t allocated = 0;
    std::int64_t privateBytes = 0;
    std::int64_t new_ = 0;  // allocated size of files changed or added at or after `since`
    std::optional<Date> lastRead;
    std::map<std::string, Part> parts;  // relative path (at most `depth` components) → its share
    bool partial = false;               // the deadline stopped the walk

    // Folders read between two looks at the clock.
    static constexpr int clockEvery = 64;

    // The deadline is read against `clock` (the wall clock unless a caller keeps time its own way).
    static GrowthWalk measure(const std::string& path, Date since, bool shallow, int depth, Date deadline,
                              const std::function<Date()>& clock = &Date::now);

    // The sub-path below the measured folder that holds the growth, or "" when it is not
    // concentrated below the folder itself.
    std::string leaf(double share) const;

    bool operator==(const GrowthWalk&) const = default;
};

}  // namespace tolvar
