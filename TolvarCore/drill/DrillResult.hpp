#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drill/GrowthLeaf.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// The drill worker's whole output.
struct DrillResult {
    Date at;  // when the drill began
    Date since;
    std::vector<GrowthLeaf> leaves;  // biggest growth first
    int measured = 0;
    double seconds = 0;
    bool partial = false;
    std::optional<std::string> why;  // never filled by this system

    DrillResult() = default;
    // The empty result, begun now.
    explicit DrillResult(Date since, Date now = Date::now());

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("since", s.since);
        f("leaves", s.leaves);
        f("measured", s.measured);
        f("seconds", s.seconds);
        f("partial", s.partial);
        f("why", s.why);
    }
    bool operator==(const DrillResult&) const = default;

    std::optional<std::string> encoded() const;
    static std::optional<DrillResult> decoded(std::string_view text);
};

void to_json(nlohmann::json& j, const DrillResult& r);
void from_json(const nlohmann::json& j, DrillResult& r);

}  // namespace tolvar
