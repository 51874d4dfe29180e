/*
 * Measures an unbroken run from one stored start time, which a false reading clears.
 */
#include "relief/Sustained.hpp"

namespace tolvar {

double Sustained::update(bool condition, Date now) {
    if (!condition) {
        since.reset();
        return 0;
    }
    if (!since) {
        since = now;
        return 0;
    }
    return now - *since;
}

}  // namespace tolvar
