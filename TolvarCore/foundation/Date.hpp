#pragma once
#include <compare>
#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// An absolute instant, seconds since 1970-01-01 UTC. Durations are plain seconds (double).
struct Date {
    double seconds = 0;

    static Date now();
    static Date fromSeconds(double s) { return Date{s}; }
    // The last moment the written form holds (9999-12-31T23:59:59Z): dates made from settings
    // stop there, so every record that holds one stays readable.
    static Date latest() { return Date{253'402'300'799}; }

    Date operator+(double s) const { return Date{seconds + s}; }
    Date operator-(double s) const { return Date{seconds - s}; }
    Date& operator+=(double s) {
        seconds += s;
        return *this;
    }
    double operator-(Date other) const { return seconds - other.seconds; }
    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;
};

// Whether the text form holds the date: from 0001-01-01T00:00:00Z to the end of
// 9999-12-31T23:59:59Z. A date that is not a number is outside.
bool hasISODate(Date d);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds (fractions dropped toward the past). For display
// and command lines: a date outside the form's years reads as the nearest end, one that is not
// a number as 1970.
std::string isoDate(Date d);
// Reads exactly the form isoDate writes; anything else (fractions, offsets, bad fields, year 0000)
// is refused.
std::optional<Date> parseISODate(std::string_view text);

// The local calendar's fields for the date (the process's time zone, TZ honoured); nothing for a
// date that is not a number. A date before year 1 or after year 9999 reads as that end.
std::optional<std::tm> localCalendar(Date d);

// The moment of hour:00:00 local time, `dayOffset` days after the date in `day`. `normalised`
// receives the fields the calendar settled on: an hour a clock change skips comes back moved.
std::optional<Date> localMoment(std::tm day, int dayOffset, int hour, std::tm* normalised = nullptr);

// The shared coders write dates as ISO 8601 text and refuse any other form on reading. A date
// without a text form (hasISODate) is written as a non-finite number, so the shared writer
// refuses the whole document rather than write what no reader takes back.
void to_json(nlohmann::json& j, const Date& d);
void from_json(const nlohmann::json& j, Date& d);

}  // namespace tolvar
