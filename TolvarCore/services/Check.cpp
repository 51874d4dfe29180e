/*
 * Turns one check result into the next, carrying over just the failure count, and converts results
 * to and from JSON.
 */
#include "services/Check.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

Check Check::after(bool ok_, std::optional<int> code_, std::optional<int> ms_, Date at_) const {
    Check next;
    next.ok = ok_;
    next.code = code_;
    next.ms = ms_;
    next.at = at_;
    // With failuresInARow at 2, another failure gives 3 and a success gives 0.
    next.failuresInARow = ok_ ? 0 : failuresInARow + 1;
    return next;
}

void to_json(json& j, const Check& c) { writeFields(j, c); }
void from_json(const json& j, Check& c) { readFields(j, c); }

}  // namespace tolvar
