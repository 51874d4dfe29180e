#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// Times how long each app has gone without answering and reports it once as hung, and again
// as recovered when it answers (or ends) after having been reported.
struct HangTracker {
    std::map<std::int32_t, Date> since;  // when each currently stuck app was first seen stuck
    std::set<std::int32_t> reported;     // the stuck apps already reported as hung

    struct Changes {
        std::vector<std::int32_t> hung;       // ascending pid order
        std::vector<std::int32_t> recovered;  // ascending pid order
        bool operator==(const Changes&) const = default;
    };

    // stuck: the apps that did not answer at this check; after: seconds before an app is hung.
    Changes update(const std::set<std::int32_t>& stuck, double after, Date now);

    // Seconds the app has been stuck; absent when it is not stuck.
    std::optional<double> stuckFor(std::int32_t pid, Date now) const;

    // The apps currently reported as hung, ascending.
    std::vector<std::int32_t> stuck() const;

    // Every app currently stuck, hung or not yet.
    std::set<std::int32_t> watching() const;
};

}  // namespace tolvar
