/*
 * Builds the next health check result from the previous one and converts results to and from JSON.
 */
#include "status/Check.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

Check Check::after(bool ok_, std::optional<int> code_, std::optional<int> ms_, Date at_) const {
    Check next;
    next.ok = ok_;
    next.code = code_;
    next.ms = ms_;
    next.at = at_;
    // The only value carried over from the previous check: after two failures a third gives 3, and
    // one success returns it to 0.
    next.failuresInARow = ok_ ? 0 : failuresInARow + 1;
    return next;
}

void to_json(json& j, const Check& c) {
    j = json::object();
    j["ok"] = c.ok;
    putOpt(j, "code", c.code);
    putOpt(j, "ms", c.ms);
    putOpt(j, "at", c.at);
    j["failuresInARow"] = c.failuresInARow;
}

void from_json(const json& j, Check& c) {
    ObjectReader f(j);
    f("ok", c.ok);
    f.opt("code", c.code);
    f.opt("ms", c.ms);
    f.opt("at", c.at);
    f("failuresInARow", c.failuresInARow);
}

}  // namespace tolvar
