#pragma once
#include <optional>

#include "foundation/Date.hpp"

namespace tolvar {

// When the disk watcher looks at the whole disk: the first ordinary look a while after it was
// made, then every six hours, sooner after a big fall, every ten minutes below the floor, and at
// most every five minutes when asked. One look at a time.
struct DiskSchedule {
    static constexpr double defaultDelay = 900;
    static constexpr double every = 21'600;
    static constexpr double afterFall = 1'800;
    static constexpr double fallGB = 5;
    static constexpr double urgentEvery = 600;
    static constexpr double askedEvery = 300;

    Date started;
    std::optional<Date> lastRound;      // when the last round was filed
    std::optional<double> freeAtRound;  // real free GB when the last filed round started
    bool measuring = false;

    // Seconds before the first ordinary round from the text of TOLVAR_DISK_DELAY: a decimal number,
    // else (missing or not a number) the default.
    static double firstRoundDelay(const char* text);

    // Whether a reading at `now` starts a round; `delay` is the first round's delay.
    bool roundDue(bool urgent, double delay, Date now, double realFreeGB) const;
    // Whether a request to look now starts a round.
    bool askedRoundDue(Date now) const;

    void begin() { measuring = true; }
    // A round that started with `realFreeGB` was filed at `now`.
    void filed(Date now, double realFreeGB);
};

}  // namespace tolvar
