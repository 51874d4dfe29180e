/*
 * Decides from free-space readings when a drill should start, and checks the words told once one
 * is filed. The tests feed check with times and figures of their own; it answers with a start
 * (cause, since, droppedGB, delay) or with nothing. The trigger keeps its readings, its last tick
 * and its last start between calls, so the order of calls within a test matters. After a start the
 * tests call started with the time and the free figure, then clear drilling to stand for the
 * drill's end, since a set flag holds back further starts. The message tests need no trigger:
 * everything the text depends on is passed in.
 */
#include <gtest/gtest.h>

#include "disk/DrillTrigger.hpp"
#include "drill/DiskRules.hpp"

using namespace tolvar;

namespace {

constexpr double t0 = 1'800'000'000;
// The fall tests keep their figures well above this level, so that only a fall, and not a
// crossing, can start a drill there.
constexpr double warn = 25;
using Cause = DrillTrigger::Cause;

// Readings a minute apart from t0, one per figure; the start the last one gave.
std::optional<DrillTrigger::Start> feed(DrillTrigger& d, const std::vector<double>& gbs, double from = t0,
                                        const DiskTrend& trend = {}) {
    // Only the answer to the last reading is returned; earlier ones are overwritten. Nothing here
    // calls started, so a test that goes on after a start must do that itself.
    std::optional<DrillTrigger::Start> last;
    for (std::size_t i = 0; i < gbs.size(); ++i) last = d.check(warn, Date{from + 60.0 * i}, gbs[i], trend);
    return last;
}

}  // namespace

TEST(DrillTrigger, AReadingOfNothingChangesNothing) {
    DrillTrigger d;
    EXPECT_FALSE(d.check(warn, Date{t0}, 0, {}));
    EXPECT_FALSE(d.check(warn, Date{t0}, -1, {}));
    // A figure of 0 or less must leave no trace: kept as a reading, it would look like a huge fall
    // from the figures before it.
    EXPECT_TRUE(d.readings.empty());
    EXPECT_FALSE(d.lastTick);
}

TEST(DrillTrigger, ReadingsAreKeptAMinuteApartAndAnHourLong) {
    DrillTrigger d;
    // Checks come at 0, 30, 60, 90 and 120 s; those at 0, 60 and 120 are kept.
    for (int i = 0; i < 5; ++i) d.check(warn, Date{t0 + 30.0 * i}, 100, {});
    EXPECT_EQ(d.readings.size(), 3u);
    EXPECT_EQ(d.lastTick, Date{t0 + 120});
    // At 3700 the hour reaches back to 100 s, so the readings at 0 and 60 go and those at 120 and
    // 3700 remain.
    d.check(warn, Date{t0 + 3700}, 100, {});
    EXPECT_EQ(d.readings.size(), 2u) << "the first two are over an hour old";
}

TEST(DrillTrigger, AFallOfThreeGBWithinTheHourStartsAFallDrill) {
    struct Case {
        double to;
        bool starts;
    };
    // The fall is measured from the highest reading of the hour, 50 at t0 + 60, not from the first
    // or the previous one. To 46.9 it is 3.1 GB and starts a drill; to 47.1 it is 2.9 and does
    // not.
    for (const auto& c : std::vector<Case>{{46.9, true}, {47.1, false}, {46, true}}) {
        DrillTrigger d;
        auto start = feed(d, {48, 50, 49, c.to});
        EXPECT_EQ(start.has_value(), c.starts) << c.to;
        if (!start) continue;
        EXPECT_EQ(start->cause, Cause::fall);
        EXPECT_NEAR(start->droppedGB, 50 - c.to, 1e-9);
        EXPECT_EQ(start->since, Date{t0 + 60 - 600}) << "600 s before the hour's highest reading";
        // The readings are 60 s apart, so 5 of the 65 s are still to wait.
        EXPECT_EQ(start->delay, 5) << "65 s after the previous reading";
    }
}

TEST(DrillTrigger, AfterAFallDrillAnotherNeedsThreeGBMoreOrAnHour) {
    DrillTrigger d;
    auto first = feed(d, {50, 46});
    ASSERT_TRUE(first);
    d.started(Date{t0 + 60}, 46);
    d.drilling = false;
    // 45 is 5 GB below the hour's highest reading but only 1 GB below the figure given to started,
    // so it does not count as a new fall. At 43 the distance from 46 reaches 3.
    EXPECT_FALSE(d.check(warn, Date{t0 + 120}, 45, {}));
    EXPECT_TRUE(d.check(warn, Date{t0 + 180}, 43, {})) << "3 GB below the last drill";

    DrillTrigger later;
    feed(later, {50, 46});
    later.started(Date{t0 + 60}, 46);
    later.drilling = false;
    // The checks run from 120 to 3120 s, all less than an hour after the start at t0 + 60, and the
    // figure stays at that of the last drill.
    for (double t = t0 + 120; t < t0 + 3660; t += 600) EXPECT_FALSE(later.check(warn, Date{t}, 46, {}));
    // An hour on, the readings from before the fall have gone: a fall measured from 49.5.
    later.readings = {{Date{t0 + 3600}, 49.5}};
    EXPECT_TRUE(later.check(warn, Date{t0 + 3660}, 46, {}));
}

TEST(DrillTrigger, NoDrillWhileOneRunsButTheReadingsAreStillKept) {
    DrillTrigger d;
    d.drilling = true;
    // A fall of 10 GB would start a drill if the flag were not set.
    EXPECT_FALSE(feed(d, {50, 40}));
    EXPECT_EQ(d.readings.size(), 2u);
}

TEST(DrillTrigger, CrossingBelowTheWarningLevelStartsALowDrillThenOneEverySixHours) {
    DiskTrend trend;
    // The low drill looks back 86'400 s from t0 + 60. The point at -90'000 is older than that, so
    // the fall is 30 - 24.5 = 5.5 and not 40 - 24.5.
    trend.points = {{Date{t0 - 90'000}, 40}, {Date{t0 - 80'000}, 30}, {Date{t0 - 3600}, 26}};
    DrillTrigger d;
    // From 26 to 24.5 crosses the level of 25 but falls only 1.5 GB, too little for a fall drill.
    auto start = feed(d, {26, 24.5}, t0, trend);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->cause, Cause::low);
    EXPECT_EQ(start->since, Date{t0 + 60 - 86'400});
    EXPECT_NEAR(start->droppedGB, 5.5, 1e-9) << "from the first trend point of the last day";
    EXPECT_EQ(start->delay, 0);
    d.started(Date{t0 + 60}, 24.5);
    d.drilling = false;
    EXPECT_FALSE(d.check(warn, Date{t0 + 120}, 24.4, trend)) << "still below: no crossing";
    // Six hours are 21'600 s, counted from the start at t0 + 60. One second short gives nothing;
    // at the full time a drill starts without a new crossing.
    EXPECT_FALSE(d.check(warn, Date{t0 + 60 + 21'599}, 24.4, trend));
    EXPECT_TRUE(d.check(warn, Date{t0 + 60 + 21'600}, 24.4, trend));
}

TEST(DrillTrigger, ALowDrillsFallIsNeverBelowNothing) {
    DiskTrend trend;
    trend.points = {{Date{t0 - 3600}, 20}};
    DrillTrigger d;
    // The very first reading may start a low drill, with no earlier one above the level. The
    // trend's 20 less 24 would be -4, which is held at 0.
    auto start = d.check(warn, Date{t0}, 24, trend);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->droppedGB, 0);
}

TEST(DrillTrigger, AnAskedDrillWaitsFiveMinutesAfterTheLastStart) {
    DrillTrigger d;
    auto asked = d.asked(Date{t0});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->cause, Cause::asked);
    EXPECT_EQ(asked->since, Date{t0 - 86'400});
    d.started(Date{t0}, 50);
    d.drilling = false;
    // The wait of 300 s ends at the limit itself. A running drill refuses a request however long
    // ago it started, as the check at 900 s shows.
    EXPECT_FALSE(d.asked(Date{t0 + 299}));
    EXPECT_TRUE(d.asked(Date{t0 + 300}));
    d.drilling = true;
    EXPECT_FALSE(d.asked(Date{t0 + 900}));
}

namespace {

// One finding of 2 GB, with the rule and app left open, since these two decide whether the text
// gains a sentence about clearing.
DrillResult grown(std::optional<std::string> rule = std::nullopt, std::optional<std::string> app = std::nullopt) {
    DrillResult r(Date{t0 - 3600}, Date{t0 - 60});
    GrowthLeaf l;
    l.id = "pip";
    l.path = "/home/u/.cache/pip";
    l.name = "pip";
    l.gb = l.newGB = 2;
    l.app = std::move(app);
    l.verdict = GrowthVerdict{GrowthVerdict::Level::unknown, "a cache", std::nullopt, std::nullopt, std::nullopt};
    l.verdict.rule = std::move(rule);
    r.leaves = {l};
    return r;
}

// The expected endings begin with a space because they follow a first sentence that depends on the
// cause. With an app, its name comes before that of the leaf.
const std::string pip = " In the last hour: pip (2.0 GB written; unknown: check it yourself).";
const std::string cursorPip = " In the last hour: Cursor: pip (2.0 GB written; unknown: check it yourself).";

}  // namespace

TEST(DrillTrigger, WhatIsToldOfAFiledDrill) {
    Config config;
    DiskRules rules;
    auto fall = DrillTrigger::message(Cause::fall, 4, 46, grown(), config, rules, Date{t0});
    ASSERT_TRUE(fall);
    EXPECT_EQ(fall->text, "Free space fell 4.0 GB within an hour." + pip);
    EXPECT_FALSE(fall->alert);
    auto low = DrillTrigger::message(Cause::fall, 4, 20, grown(), config, rules, Date{t0});
    EXPECT_TRUE(low->alert) << "a fall below the warning level is an alert";
    // The free figure is the same 20 GB that made the fall an alert, but an asked drill is told
    // without one.
    auto asked = DrillTrigger::message(Cause::asked, 0, 20, grown(), config, rules, Date{t0});
    EXPECT_EQ(asked->text, "Disk Insight:" + pip);
    EXPECT_FALSE(asked->alert);
    EXPECT_FALSE(DrillTrigger::message(Cause::fall, 4, 46, DrillResult(Date{t0}, Date{t0}), config, rules, Date{t0}))
        << "nothing grew: nothing told";
}

TEST(DrillTrigger, AFindingOfACheckpointRuleWithAnAppAddsHowToClearIt) {
    // The id "cp" is what the finding's verdict names; through it the message reaches the rule and
    // its checkpoints flag.
    DiskRule rule("cp", "~/.cursor/checkpoints", "Cursor", GrowthVerdict::Level::disposable, std::nullopt, std::nullopt,
                  "checkpoints");
    rule.checkpoints = true;
    DiskRules rules({rule}, DiskRules::shipped());
    Config config;
    // The text is taken out of the temporary optional in the same statement, before that optional
    // is destroyed.
    auto text = DrillTrigger::message(Cause::asked, 0, 50, grown("cp", "Cursor"), config, rules, Date{t0})->text;
    EXPECT_EQ(text, "Disk Insight:" + cursorPip +
                        " To have Tolvar clear Cursor's checkpoints once Cursor quits: config.json: "
                        "care.appCheckpoints set to auto.");
    config.care.appCheckpoints = Config::TidyMode::auto_;
    text = DrillTrigger::message(Cause::asked, 0, 50, grown("cp", "Cursor"), config, rules, Date{t0})->text;
    EXPECT_EQ(text, "Disk Insight:" + cursorPip + " Tolvar clears Cursor's checkpoints once Cursor quits.");
    // The mode is still auto and the rule still matches, so the missing app alone keeps the
    // sentence away.
    EXPECT_EQ(DrillTrigger::message(Cause::asked, 0, 50, grown("cp"), config, rules, Date{t0})->text,
              "Disk Insight:" + pip)
        << "no app: nothing added";
}
