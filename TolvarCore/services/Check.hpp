#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/Date.hpp"

namespace tolvar {

// The result of repeated checks of one address (a service's local or public health).
struct Check {
    bool ok = false;
    std::optional<int> code;  // status code of the last answer; absent when none came
    std::optional<int> ms;    // how long the last check took
    std::optional<Date> at;   // when it last ran; absent while never checked
    int failuresInARow = 0;

    // The check that follows this one: the new answer taken as given, the failure run
    // counted on or reset.
    Check after(bool ok, std::optional<int> code, std::optional<int> ms, Date at) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("ok", s.ok);
        f("code", s.code);
        f("ms", s.ms);
        f("at", s.at);
        f("failuresInARow", s.failuresInARow);
    }

    bool operator==(const Check&) const = default;
};

void to_json(nlohmann::json& j, const Check& c);
void from_json(const nlohmann::json& j, Check& c);

}  // namespace tolvar
