#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sampling/SessionChild.hpp"

namespace tolvar {

// The choices made about programs that finished coding sessions left running, once the clean-up
// plan says which are to stop and which to suggest stopping.
struct LeftoverChoices {
    using Group = std::pair<std::string, std::vector<SessionChild>>;
    // Grouped by their session's name, groups in order of first appearance.
    static std::vector<Group> bySession(const std::vector<SessionChild>& children);
    // "a, b, c, d and 2 more": distinct names in order of first appearance.
    static std::string namesText(const std::vector<SessionChild>& children);
    static double gbSum(const std::vector<SessionChild>& children);

    // The processes that may go with the stop of `planned` (one session's leftovers): those
    // planned and the quiet helpers of the same finished sessions. A busy one, or one whose own
    // stop is still to come (counting down, announced), stays, and keeps its process group.
    static std::set<std::int32_t> mayGo(const std::vector<SessionChild>& planned,
                                        const std::vector<SessionChild>& found, double busyCPUPercent);

    struct Suggestions {
        std::vector<SessionChild> fresh;  // to name in a suggestion now
        std::set<std::int32_t> named;     // named while they stay leftovers, fresh ones included
    };
    // Leftovers that would be stopped were tidying on: each is named once while it stays one.
    static Suggestions suggest(const std::vector<SessionChild>& wouldStop, const std::set<std::int32_t>& namedBefore);
};

}  // namespace tolvar
