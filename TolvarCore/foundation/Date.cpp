#include "foundation/Date.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/JsonCoding.hpp"
#include "foundation/Rounding.hpp"

namespace tolvar {

Date Date::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Date{static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9};
}

namespace {

// 0001-01-01T00:00:00Z, and the first second after 9999-12-31T23:59:59Z.
constexpr double firstISOSecond = -62135596800.0;
constexpr double pastLastISOSecond = 253402300800.0;

}  // namespace

bool hasISODate(Date d) { return d.seconds >= firstISOSecond && d.seconds < pastLastISOSecond; }

std::string isoDate(Date d) {
    double whole = floorOf(d.seconds);
    if (!std::isfinite(whole)) whole = 0;
    whole = std::clamp(whole, firstISOSecond, pastLastISOSecond - 1);
    time_t t = static_cast<time_t>(whole);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
             parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buf;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar: what timegm works out, by
// arithmetic alone. (timegm first sets up the local time zone, reading /etc/localtime, which a
// date in UTC never needs.)
long long daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<Date> parseISODate(std::string_view s) {
    // Exactly 20 characters: YYYY-MM-DDTHH:MM:SSZ
    if (s.size() != 20) return std::nullopt;
    auto digits = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) || s[10] != 'T' ||
        !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se) || s[19] != 'Z')
        return std::nullopt;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] || h > 23 || mi > 59 || se > 59)
        return std::nullopt;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return std::nullopt;
    return Date{static_cast<double>(daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se)};
}

std::optional<std::tm> localCalendar(Date d) {
    if (!std::isfinite(d.seconds)) return std::nullopt;
    // A date past either end of the calendar the system writes is placed at that end: a larger
    // number does not fit time_t, and "kept until" far ahead still reads as a day.
    time_t t = static_cast<time_t>(std::clamp(floorOf(d.seconds), firstISOSecond, pastLastISOSecond - 1));
    tm parts{};
    if (!localtime_r(&t, &parts)) return std::nullopt;
    return parts;
}

std::optional<Date> localMoment(std::tm day, int dayOffset, int hour, std::tm* normalised) {
    day.tm_mday += dayOffset;
    day.tm_hour = hour;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    errno = 0;
    time_t t = mktime(&day);
    if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
    if (normalised) *normalised = day;
    return Date{static_cast<double>(t)};
}

void to_json(nlohmann::json& j, const Date& d) {
    if (hasISODate(d))
        j = isoDate(d);
    else
        j = std::numeric_limits<double>::quiet_NaN();
}

void from_json(const nlohmann::json& j, Date& d) {
    if (!j.is_string()) throw JsonError("expected a date");
    auto parsed = parseISODate(j.get_ref<const std::string&>());
    if (!parsed) throw JsonError("not an ISO 8601 date: " + j.get<std::string>());
    d = *parsed;
}

}  // namespace tolvar
