#pragma once
#include "foundation/Date.hpp"

namespace tolvar {

// Away mode: while it is on, nothing is archived or removed on its own. It lasts from when the
// user sets it until 2 days after its end. The end is seconds since 1970; 0 means never set.
namespace Away {

inline constexpr int graceDays = 2;
inline constexpr double graceSeconds = graceDays * 86400.0;

// On while `until` is set and now lies before until + 2 days.
bool active(double until, Date now);

}  // namespace Away
}  // namespace tolvar
