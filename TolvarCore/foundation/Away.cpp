/*
 * Tests a moment against the away end plus its grace.
 */
#include "foundation/Away.hpp"

namespace tolvar::Away {

bool active(double until, Date now) { return until > 0 && now.seconds < until + graceSeconds; }

}  // namespace tolvar::Away
