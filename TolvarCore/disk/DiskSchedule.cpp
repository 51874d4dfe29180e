/*
 * Decides when a look at the whole disk is due. The caller asks first, then calls begin() when a
 * look starts and filed() when it ends. Until filed() both questions answer no.
 */
#include "disk/DiskSchedule.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tolvar {

// The whole text must be a finite number: "60" gives 60, "60x" the default.
double DiskSchedule::firstRoundDelay(const char* text) {
    if (!text || !*text) return defaultDelay;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return defaultDelay;
    return value;
}

bool DiskSchedule::roundDue(bool urgent, double delay, Date now, double realFreeGB) const {
    if (measuring) return false;
    double since = lastRound ? now - *lastRound : std::numeric_limits<double>::infinity();
    // Tested before the first delay, so low space doesn't wait for it.
    if (urgent && (!lastRound || since >= urgentEvery)) return true;
    if (now - started < delay) return false;
    if (since >= every) return true;
    // From 40 to 34 GB free is a fall of 6, enough once 1,800 s have passed.
    return freeAtRound && since >= afterFall && *freeAtRound - realFreeGB >= fallGB;
}

bool DiskSchedule::askedRoundDue(Date now) const {
    return !measuring && (!lastRound || now - *lastRound >= askedEvery);
}

void DiskSchedule::filed(Date now, double realFreeGB) {
    measuring = false;
    lastRound = now;
    freeAtRound = realFreeGB;
}

}  // namespace tolvar
