#pragma once
#include <map>
#include <optional>
#include <string>

#include "foundation/ActiveDays.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// What the user asked to keep and until when, gathered for the code that decides on archiving
// and tidying. Rebuilt from the configuration and the active-days file for each use.
struct KeepRules {
    ActiveDays clock{};                       // the days of use; ActiveDays::calendar by default
    std::map<std::string, Date> children;     // parent session id -> latest activity of its children
    std::map<std::string, double> keepUntil;  // item name -> keep end, seconds since 1970
    double awayUntil = 0;                     // away end, seconds since 1970; 0 = never away

    KeepRules() = default;
    KeepRules(ActiveDays clock, std::map<std::string, Date> children, std::map<std::string, double> keepUntil,
              double awayUntil)
        : clock(std::move(clock)),
          children(std::move(children)),
          keepUntil(std::move(keepUntil)),
          awayUntil(awayUntil) {}

    bool operator==(const KeepRules&) const = default;

    // No keeps, not away, an empty clock, no child activity.
    static const KeepRules plain;

    // "kept until 7 Mar, as you asked" or "you're away until 7 Mar"; none when nothing keeps it.
    std::optional<std::string> keptByYou(const std::string& name, Date now) const;
    // The short local day: day of month and abbreviated month, "7 Mar".
    static std::string day(double seconds);
};

}  // namespace tolvar
