/*
 * Records the local calendar days of use and takes the unused ones out of a span of time. mark
 * adds a day, idleDays counts the unmarked days between two moments, and elapsed subtracts them.
 * Day keys have a fixed width with the year first, so text order is date order; the trimming and
 * the comparisons with `first` depend on that.
 */
#include "foundation/ActiveDays.hpp"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

namespace {

std::optional<std::tm> localTime(Date d) { return localCalendar(d); }

std::string keyOf(const std::tm& tm) { return format("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday); }

// The start of the day `offset` days after the given day; tm comes back normalised.
std::optional<Date> dayStart(std::tm tm, int offset, std::tm* normalised = nullptr) {
    return localMoment(tm, offset, 0, normalised);
}

}  // namespace

// Holds no days, so it finds none idle and elapsed gives the plain difference.
const ActiveDays ActiveDays::calendar{};

std::string ActiveDays::dayKey(Date date) {
    auto tm = localTime(date);
    if (!tm) return "0000-00-00";
    return keyOf(*tm);
}

bool ActiveDays::mark(Date date) {
    std::string key = dayKey(date);
    if (days.contains(key)) return false;
    days.insert(key);
    if (!first) first = key;
    if (days.size() > static_cast<size_t>(mostDays)) {
        auto tm = localTime(date);
        std::tm earliest{};
        // Once the set is over its limit, days more than mostDays before this one are dropped.
        // `first` must then move to the oldest day left, or the dropped days would count as idle.
        if (tm && dayStart(*tm, -mostDays, &earliest)) {
            std::string oldest = keyOf(earliest);
            days.erase(days.begin(), days.lower_bound(oldest));
            if (!days.empty()) first = *days.begin();
        }
    }
    return true;
}

int ActiveDays::idleDays(Date since, Date now) const {
    if (!first || !(now > since)) return 0;
    auto sinceTm = localTime(since);
    auto nowTm = localTime(now);
    if (!sinceTm || !nowTm) return 0;
    auto nowStart = dayStart(*nowTm, 0);
    if (!nowStart) return 0;
    int idle = 0;
    // Counts whole days strictly between the two dates. From Monday to Friday with only those two
    // marked, Tuesday to Thursday give 3. Days before `first` are not counted, since nothing was
    // recorded then.
    for (int i = 1; i <= mostDays; ++i) {
        std::tm day{};
        auto start = dayStart(*sinceTm, i, &day);
        if (!start || !(*start < *nowStart)) break;
        std::string key = keyOf(day);
        if (key >= *first && !days.contains(key)) ++idle;
    }
    return idle;
}

double ActiveDays::elapsed(Date since, Date now) const {
    double t = now - since;
    if (t > 86400 && first) {
        double less = t - 86400.0 * idleDays(since, now);
        // Days are taken off as 24 hours each, but a day when the clocks go forward has 23, so a
        // span only just covering its idle days could fall below zero.
        return less < 0 ? 0 : less;
    }
    return t;
}

namespace {
// About 400 day keys take a few kilobytes; a file far beyond that is not ours.
constexpr std::size_t fileLimit = 1u << 20;
}  // namespace

ActiveDays ActiveDays::load(const std::string& path) {
    auto text = readFile(path, fileLimit);
    if (!text) return ActiveDays{};
    // Text that can't be read or decoded gives an empty record, so callers get no sign of a
    // failure.
    return decode<ActiveDays>(*text).value_or(ActiveDays{});
}

Outcome ActiveDays::save(const std::string& path) const {
    auto text = encode(*this);
    if (!text) return Outcome::failure("the days of use could not be encoded");
    // A file there that does not read as days of use is kept aside, never overwritten unseen.
    return writeStore(
        path, *text, [](std::string_view bytes) { return decode<ActiveDays>(bytes).has_value(); }, fileLimit);
}

void to_json(json& j, const ActiveDays& d) { writeFields(j, d); }
void from_json(const json& j, ActiveDays& d) { readFields(j, d); }

}  // namespace tolvar
