#include "foundation/AutoPause.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"

namespace tolvar::AutoPause {

namespace {

std::optional<std::tm> localDay(Date d) { return localCalendar(d); }

// The first moment after `now` whose local time is hour:00:00; none when the calendar cannot tell.
std::optional<Date> nextTime(Date now, int hour) {
    auto today = localDay(now);
    if (!today) return std::nullopt;
    for (int dayOffset = 0; dayOffset <= 2; ++dayOffset) {
        std::tm tm{};
        auto candidate = localMoment(*today, dayOffset, hour, &tm);
        if (!candidate) return std::nullopt;
        // A time a clock change skips lands on another hour: not a match.
        if (tm.tm_hour != hour || tm.tm_min != 0) continue;
        if (*candidate > now) return candidate;
    }
    return std::nullopt;
}

}  // namespace

bool active(std::optional<Date> end, Date now) {
    if (!end) return false;
    return *end > now && (*end - now) <= longestAhead;
}

std::optional<Date> load(const std::string& path, Date now) {
    // A number of seconds; anything longer is not a pause file.
    auto text = readFile(path, 4096);
    if (!text) return std::nullopt;
    std::string number = trimmed(*text);
    if (number.empty()) return std::nullopt;
    // Decimal only: no hexadecimal, no "inf" or "nan", nothing after the number.
    for (char c : number)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double seconds = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(seconds)) return std::nullopt;
    Date until{seconds};
    if (!active(until, now)) return std::nullopt;
    return until;
}

Outcome save(std::optional<Date> end, const std::string& path) {
    if (!end) return removeFile(path);
    return writeFileAtomically(path, format("%.0f", end->seconds), 0600);
}

Date until(double minutes, Date now) {
    double m = minutes;
    if (!(m >= 1)) m = 1;  // NaN too
    if (m > longestMinutes) m = longestMinutes;
    return now + m * 60;
}

int minutesUntilMorning(Date now) {
    Date morning = nextTime(now, 6).value_or(now + 28800);
    if (morning - now < 3600) morning = nextTime(now, 7).value_or(now + 28800);
    double minutes = std::ceil((morning - now) / 60);
    if (minutes > longestMinutes) minutes = longestMinutes;
    return static_cast<int>(minutes);
}

std::string untilWords(Date end, Date now) {
    auto e = localDay(end);
    auto n = localDay(now);
    if (!e || !n) return "until later";
    std::string time = format("%02d:%02d", e->tm_hour, e->tm_min);
    bool sameDay = e->tm_year == n->tm_year && e->tm_yday == n->tm_yday;
    return (sameDay ? "until " : "until tomorrow ") + time;
}

}  // namespace tolvar::AutoPause
