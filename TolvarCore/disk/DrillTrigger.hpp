#pragma once
#include <optional>
#include <string>
#include <vector>

#include "disk/DiskTrend.hpp"
#include "drill/DrillResult.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

struct DiskRules;

// When to look at what grew: a fall of 3 GB within the hour, a crossing below the warning level,
// or the person's request. Keeps the last hour's readings and the last drill; at most one drill
// at a time. Pure: the disk watcher feeds it readings and carries out what it says.
struct DrillTrigger {
    enum class Cause { fall, low, asked };

    struct Reading {
        Date at;
        double gb = 0;  // real free GB
        bool operator==(const Reading&) const = default;
    };

    // A drill to start: where its request looks back to, the fall it explains and how long to
    // wait before it runs.
    struct Start {
        Cause cause = Cause::fall;
        Date since;
        double droppedGB = 0;
        double delay = 0;
        bool operator==(const Start&) const = default;
    };

    static constexpr double readingGap = 60;
    static constexpr double window = 3'600;
    static constexpr double fallGB = 3;
    static constexpr double lookBefore = 600;
    static constexpr double settle = 65;
    static constexpr double lowAfterCrossing = 600;
    static constexpr double lowEvery = 21'600;
    static constexpr double lookBack = 86'400;
    static constexpr double askedEvery = 300;
    // The worker's budget is its request's `seconds`; it is ended this long after that.
    static constexpr double workerGrace = 15;

    std::vector<Reading> readings;  // at least readingGap apart, none older than the window
    std::optional<Date> lastTick;   // the last reading with a positive real free figure
    bool drilling = false;
    std::optional<Date> lastDrill;
    std::optional<double> freeAtDrill;

    // One reading: keeps the readings and answers the drill it starts, if any (not yet marked as
    // started). `trend` gives the free figure a day ago for a low drill's fall.
    std::optional<Start> check(double warnGB, Date now, double realFreeGB, const DiskTrend& trend);
    // The person asked to look now: a drill unless one runs or one started under five minutes ago.
    std::optional<Start> asked(Date now) const;
    // A drill started at `now` with that real free figure.
    void started(Date now, double realFreeGB);

    // What is told of a filed drill, and whether as an alert (else an info event); nothing when
    // its growth text is empty. `now` is when it is told.
    struct Message {
        std::string text;
        bool alert = false;
        bool operator==(const Message&) const = default;
    };
    static std::optional<Message> message(Cause cause, double droppedGB, double realFreeGB, const DrillResult& result,
                                          const Config& config, const DiskRules& rules, Date now);
};

}  // namespace tolvar
