/*
 * Checks a tracker that is told, check after check, which processes do not answer, and that
 * reports each spell once. A pid starts to count when update first gets it, appears in hung after
 * the given number of seconds, and in recovered when it is missing after that. Spells are kept
 * between calls, so the calls in a test build on each other. The last test covers the JSON form of
 * a hung app and the texts of the watch state.
 */
#include <gtest/gtest.h>

#include "foundation/JsonCoding.hpp"
#include "relief/HangTracker.hpp"
#include "relief/HungApp.hpp"

using namespace tolvar;

namespace {
const Date t0{1'700'000'000};
using Pids = std::vector<std::int32_t>;
}  // namespace

TEST(HangTracker, ReportedOnceAtTheThresholdThenRecovered) {
    HangTracker tracker;
    EXPECT_EQ(tracker.update({42}, 10, t0), HangTracker::Changes{});
    EXPECT_EQ(tracker.update({42}, 10, t0 + 9), HangTracker::Changes{});
    // The limit is inclusive: 9 seconds is too short, 10 is enough.
    EXPECT_EQ(tracker.update({42}, 10, t0 + 10).hung, Pids{42});
    EXPECT_EQ(tracker.update({42}, 10, t0 + 20), HangTracker::Changes{});  // not again in this spell
    EXPECT_EQ(tracker.stuck(), Pids{42});
    // Counted from the first sighting at t0 and not from the report at t0 + 10.
    EXPECT_EQ(tracker.stuckFor(42, t0 + 25), 25);
    auto back = tracker.update({}, 10, t0 + 30);
    EXPECT_EQ(back.recovered, Pids{42});
    EXPECT_TRUE(back.hung.empty());
    EXPECT_FALSE(tracker.stuckFor(42, t0 + 30).has_value());
    EXPECT_TRUE(tracker.stuck().empty());
    // A new spell starts over.
    EXPECT_TRUE(tracker.update({42}, 10, t0 + 31).hung.empty());
}

TEST(HangTracker, ShortSpellIsForgottenWithoutRecovery) {
    HangTracker tracker;
    tracker.update({7}, 10, t0);
    tracker.update({7}, 10, t0 + 5);
    // A recovery is reported only for a pid that was reported as hung; this spell ended after 6
    // seconds.
    EXPECT_EQ(tracker.update({}, 10, t0 + 6), HangTracker::Changes{});
    EXPECT_TRUE(tracker.watching().empty());
}

TEST(HangTracker, EndedProcessIsRecoveredAndListsAreAscending) {
    HangTracker tracker;
    tracker.update({300, 5, 40}, 0, t0);  // after 0: hung at the first check
    EXPECT_EQ(tracker.stuck(), (Pids{5, 40, 300}));
    // The limit may differ from call to call. The three pids reported under 0 stay watched under
    // 10, and 9 starts its own spell at t0 + 1.
    tracker.update({300, 5, 40, 9}, 10, t0 + 1);
    EXPECT_EQ(tracker.watching(), (std::set<std::int32_t>{5, 9, 40, 300}));
    auto changes = tracker.update({9}, 10, t0 + 11);  // 5, 40 and 300 answered or ended
    EXPECT_EQ(changes.recovered, (Pids{5, 40, 300}));
    // Pid 9 has now been stuck for exactly 10 seconds, so one call returns a new hang along with
    // three recoveries.
    EXPECT_EQ(changes.hung, Pids{9});
}

TEST(HangTracker, AllHungAtOnceComeInAscendingOrder) {
    HangTracker tracker;
    auto changes = tracker.update({88, 3, 17}, 0, t0);
    EXPECT_EQ(changes.hung, (Pids{3, 17, 88}));
}

TEST(HungApp, JsonFormAndHangWatchTexts) {
    HungApp row{Program{42, "Xcode", 3.5, 0, std::nullopt, true}, 12.5};
    json j = row;
    EXPECT_EQ(j, json::parse(R"({"program":{"pid":42,"name":"Xcode","gb":3.5,"cpuPercent":0,"isApp":true},
                                  "seconds":12.5})"));
    EXPECT_EQ(decode<HungApp>(j.dump()), row);
    EXPECT_EQ(row.id(), 42);
    // Both keys are required: a missing one makes decoding fail and is not filled with a default.
    EXPECT_FALSE(decode<HungApp>(R"({"program":{"pid":42,"name":"X","gb":1,"cpuPercent":0,"isApp":true}})"));
    EXPECT_FALSE(decode<HungApp>(R"({"seconds":1})"));

    EXPECT_EQ(json(HangWatch::needsPermission), json("needsPermission"));
    EXPECT_EQ(decode<HangWatch>("\"off\""), HangWatch::off);
    EXPECT_EQ(enumFromText<HangWatch>("on"), HangWatch::on);
    EXPECT_FALSE(decode<HangWatch>("\"On\"").has_value());
    EXPECT_FALSE(enumFromText<HangWatch>("paused").has_value());
}
