/*
 * Decides from a stream of free space readings when a drill should start, and words its result.
 * check stores the reading, then tries the fall rule before the low rule; asked handles a request.
 * Both just propose a Start: the caller has to call started, which sets the state later decisions
 * rest on. Nothing here clears `drilling`, and until it is reset neither check nor asked proposes
 * another.
 */
#include "disk/DrillTrigger.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "drill/DiskRules.hpp"
#include "drill/GrowthLeavesText.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

std::optional<DrillTrigger::Start> DrillTrigger::check(double warnGB, Date now, double realFreeGB,
                                                       const DiskTrend& trend) {
    if (!(realFreeGB > 0)) return std::nullopt;
    std::optional<Reading> previous;
    // Copied before the new reading is stored, so the low rule can compare the two sides of a
    // crossing.
    if (!readings.empty()) previous = readings.back();
    std::optional<Date> previousTick = lastTick;
    lastTick = now;
    if (readings.empty() || now - readings.back().at >= readingGap) readings.push_back({now, realFreeGB});
    std::erase_if(readings, [&](const Reading& r) { return now - r.at > window; });
    // Comes after the bookkeeping, so readings continue to build up while a drill runs.
    if (drilling) return std::nullopt;

    // Infinity lets a trigger that has not drilled yet pass the waiting times below.
    double sinceDrill = lastDrill ? now - *lastDrill : std::numeric_limits<double>::infinity();
    if (!readings.empty()) {
        // The earliest of equal highest readings.
        const Reading* highest = &readings.front();
        for (const auto& r : readings)
            if (r.gb > highest->gb) highest = &r;
        double fell = highest->gb - realFreeGB;
        // Keeps one fall from starting drill after drill. With a peak of 50 GB and a drill at 46,
        // a reading of 44 is 6 below the peak but 2 below the drill, so it waits for 43 or for an
        // hour to pass.
        if (fell >= fallGB && (!freeAtDrill || *freeAtDrill - realFreeGB >= fallGB || sinceDrill >= window)) {
            // Counts the settling time from the previous tick: one 60 seconds ago leaves 5 to
            // wait, one over 65 seconds ago leaves none, and a first tick waits the full 65.
            double delay = std::max(0.0, (previousTick.value_or(now) + settle) - now);
            return Start{Cause::fall, highest->at - lookBefore, fell, delay};
        }
    }
    // A fresh crossing needs ten minutes since the last drill; space that simply stays low needs
    // six hours.
    if (realFreeGB < warnGB &&
        ((previous && previous->gb >= warnGB && sinceDrill >= lowAfterCrossing) || sinceDrill >= lowEvery)) {
        double dropped = 0;
        // With points oldest first, the first one inside the day is the furthest back. No such
        // point, or more space now than then, gives 0.
        for (const auto& point : trend.points) {
            if (now - point.at <= lookBack) {
                dropped = std::max(0.0, point.freeGB - realFreeGB);
                break;
            }
        }
        return Start{Cause::low, now - lookBack, dropped, 0};
    }
    return std::nullopt;
}

std::optional<DrillTrigger::Start> DrillTrigger::asked(Date now) const {
    if (drilling || (lastDrill && now - *lastDrill < askedEvery)) return std::nullopt;
    return Start{Cause::asked, now - lookBack, 0, 0};
}

void DrillTrigger::started(Date now, double realFreeGB) {
    drilling = true;
    lastDrill = now;
    freeAtDrill = realFreeGB;
}

std::optional<DrillTrigger::Message> DrillTrigger::message(Cause cause, double droppedGB, double realFreeGB,
                                                           const DrillResult& result, const Config& config,
                                                           const DiskRules& rules, Date now) {
    std::string growth = growthLeavesText(result, now);
    if (growth.empty()) return std::nullopt;
    std::string text = cause == Cause::fall ? format("Free space fell %@ within an hour.", gbWords(droppedGB)) + growth
                                            : "Disk Insight: " + trimmedOfBlanks(growth);

    std::set<std::string> checkpointRules;
    // Local and pack rules both count, and the first leaf judged by one of them decides which app
    // is named.
    for (const auto* list : {&rules.local, &rules.pack.rules})
        for (const auto& rule : *list)
            if (rule.checkpoints.value_or(false)) checkpointRules.insert(rule.id);
    auto leaf = std::find_if(result.leaves.begin(), result.leaves.end(), [&](const GrowthLeaf& l) {
        return l.verdict.rule && checkpointRules.contains(*l.verdict.rule);
    });
    if (leaf != result.leaves.end() && leaf->app) {
        const std::string& app = *leaf->app;
        if (config.care.appCheckpoints != Config::TidyMode::auto_)
            text += " To have Tolvar clear " + app + "'s checkpoints once " + app +
                    " quits: config.json: care.appCheckpoints set to auto.";
        else
            text += " Tolvar clears " + app + "'s checkpoints once " + app + " quits.";
    }
    // Low and asked drills are told as plain events, as is a fall that leaves free space at or
    // above the warning level.
    return Message{text, cause == Cause::fall && realFreeGB < config.alerts.diskFreeWarnGB};
}

}  // namespace tolvar
