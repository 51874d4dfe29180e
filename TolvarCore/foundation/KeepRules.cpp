/*
 * Words the reason an item is still kept at the user's wish; a keep on the item itself is looked
 * up before the away period.
 */
#include "foundation/KeepRules.hpp"

#include <cmath>
#include <ctime>

#include "foundation/Away.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

const KeepRules KeepRules::plain{};

std::optional<std::string> KeepRules::keptByYou(const std::string& name, Date now) const {
    if (auto it = keepUntil.find(name); it != keepUntil.end() && now.seconds < it->second)
        return "kept until " + day(it->second) + ", as you asked";
    if (Away::active(awayUntil, now)) return "you're away until " + day(awayUntil);
    return std::nullopt;
}

std::string KeepRules::day(double seconds) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto tm = localCalendar(Date{seconds});
    // Yields an empty day when the calendar conversion fails, so the sentence built around it
    // loses only its date.
    if (!tm || tm->tm_mon < 0 || tm->tm_mon > 11) return "";
    return format("%d %@", tm->tm_mday, months[tm->tm_mon]);
}

}  // namespace tolvar
