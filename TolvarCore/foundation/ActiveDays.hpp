#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// The days on which the machine was used ("active-days.json"), so ages count days of use.
// Day keys are local calendar days ("%04d-%02d-%02d", which sort as text in date order); the
// calendar is the process's local time zone (TZ). At most about 400 days are kept.
struct ActiveDays {
    std::set<std::string> days;
    std::optional<std::string> first;  // earliest day recorded

    // "days" is written as a list in key order.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("days", s.days);
        f("first", s.first);
    }

    bool operator==(const ActiveDays&) const = default;

    // The empty value: no days, no first day (the clock of KeepRules when no file was loaded).
    static const ActiveDays calendar;
    static constexpr int mostDays = 400;

    // The stored value, or the empty value when the file is missing or does not decode.
    static ActiveDays load(const std::string& path);
    // Writes the JSON form atomically (0600). A file there that is not days of use is first moved
    // aside (its name + ".unreadable"); when that fails nothing is written. The reason on failure.
    Outcome save(const std::string& path) const;

    static std::string dayKey(Date date);
    // Records the date's day; true when it was new. Keeps the 401 days up to it at most.
    bool mark(Date date);
    // Days without use strictly between the days of `since` and `now`, from the first recorded
    // day on; at most 400 days are looked at.
    int idleDays(Date since, Date now) const;
    // Seconds from `since` to `now` less a day for each idle day (not below 0).
    double elapsed(Date since, Date now) const;
};

void to_json(nlohmann::json& j, const ActiveDays& d);
void from_json(const nlohmann::json& j, ActiveDays& d);

}  // namespace tolvar
