#pragma once
#include <optional>
#include <string>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// The pause of automatic actions: one end date kept in "paused-until" as "%.0f" seconds since 1970.
// A pause counts only while its end lies after now and at most 86,460 s (a day and a minute) ahead.
// Days and times of day are the process's local time zone (TZ).
namespace AutoPause {

inline constexpr int longestMinutes = 1440;
inline constexpr double longestAhead = 86460;

// The pause end stored in the file, when it is in force at `now`.
std::optional<Date> load(const std::string& path, Date now);
// Whether a pause with this end is in force at `now`.
bool active(std::optional<Date> end, Date now);
// Writes the end atomically (0600), or removes the file for none (no file: nothing to do).
// The reason on failure.
Outcome save(std::optional<Date> end, const std::string& path);
// The end of a pause of this many minutes, clamped to 1 ... 1440.
Date until(double minutes, Date now);
// Minutes until the next 06:00 local time, or the next 07:00 when 06:00 is less than an hour
// away; rounded up, at most 1440.
int minutesUntilMorning(Date now);
// "until 14:30" on the same local day, otherwise "until tomorrow 06:00".
std::string untilWords(Date end, Date now);

}  // namespace AutoPause
}  // namespace tolvar
