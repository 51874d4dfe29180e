/*
 * Checks three small stateful helpers: a gate that spaces repeats of an alert by key, a timer for
 * how long a condition has held, and a window over swap use. The time of a reading is passed in as
 * a fixed date plus seconds, so no test waits on a clock. Each helper remembers earlier calls,
 * which makes the order of calls within a test part of what is checked.
 */
#include <gtest/gtest.h>

#include "relief/AlertGate.hpp"
#include "relief/Sustained.hpp"
#include "relief/SwapTrend.hpp"

using namespace tolvar;

namespace {
const Date t0{1'700'000'000};
}

TEST(AlertGate, SpacingIsMetExactlyAtTheBoundary) {
    struct Case {
        double every;
        double later;
        bool passes;
    };
    // The spacing is in minutes and the delay in seconds: 10 minutes is 600 s, so 599.999 is
    // refused and 600 passes.
    const Case cases[] = {
        {10, 599, false}, {10, 599.999, false}, {10, 600, true},      {10, 900, true},     {20, 1199, false},
        {20, 1200, true}, {0, 0, true},         {1440, 86399, false}, {1440, 86400, true},
    };
    for (const auto& c : cases) {
        AlertGate gate;
        ASSERT_TRUE(gate.shouldSend("disk", true, c.every, t0));
        EXPECT_EQ(gate.shouldSend("disk", true, c.every, t0 + c.later), c.passes)
            << "every " << c.every << " min, " << c.later << " s later";
    }
}

TEST(AlertGate, RefusedAlertDoesNotRestartTheSpacing) {
    AlertGate gate;
    EXPECT_TRUE(gate.shouldSend("cpu", true, 10, t0));
    EXPECT_FALSE(gate.shouldSend("cpu", true, 10, t0 + 300));
    EXPECT_TRUE(gate.shouldSend("cpu", true, 10, t0 + 600));  // counted from the send, not the refusal
    EXPECT_EQ(gate.lastSent.at("cpu"), t0 + 600);
}

TEST(AlertGate, ClearedKeyPassesAtOnceWhenItComesBack) {
    AlertGate gate;
    EXPECT_TRUE(gate.shouldSend("memory", true, 20, t0));
    // A false condition sends nothing and forgets the key, so the spacing of 0 plays no part.
    EXPECT_FALSE(gate.shouldSend("memory", false, 0, t0 + 10));
    EXPECT_FALSE(gate.lastSent.contains("memory"));
    EXPECT_TRUE(gate.shouldSend("memory", true, 20, t0 + 11));
}

TEST(AlertGate, KeysAreSpacedIndependently) {
    AlertGate gate;
    EXPECT_TRUE(gate.shouldSend("down:web", true, 1440, t0));
    EXPECT_TRUE(gate.shouldSend("down:db", true, 1440, t0 + 1));
    EXPECT_FALSE(gate.shouldSend("down:web", true, 1440, t0 + 2));
    // Called only for its effect of forgetting the key.
    gate.shouldSend("down:db", false, 0, t0 + 3);
    EXPECT_FALSE(gate.shouldSend("down:web", true, 1440, t0 + 4));  // clearing one key leaves the other
    EXPECT_EQ(gate.lastSent.size(), 1u);
}

TEST(Sustained, CountsFromTheFirstTrueReadingAndRestartsAfterAFalseOne) {
    Sustained s;
    EXPECT_EQ(s.update(true, t0), 0);
    EXPECT_EQ(s.update(true, t0 + 30), 30);
    EXPECT_EQ(s.update(true, t0 + 180), 180);
    EXPECT_EQ(s.since, t0);
    EXPECT_EQ(s.update(false, t0 + 190), 0);
    EXPECT_FALSE(s.since.has_value());
    EXPECT_EQ(s.update(true, t0 + 200), 0);
    // Counted from the new start at 200, not from t0: 260 - 200 = 60.
    EXPECT_EQ(s.update(true, t0 + 260), 60);
}

TEST(SwapTrend, GrowthIsNewestMinusOldestWithinTheWindow) {
    SwapTrend trend(600);
    EXPECT_EQ(trend.growthGB(), 0);
    trend.add(2.0, t0);
    EXPECT_EQ(trend.growthGB(), 0);  // one point
    trend.add(3.5, t0 + 300);
    EXPECT_DOUBLE_EQ(trend.growthGB(), 1.5);
    trend.add(2.5, t0 + 600);  // the first point is exactly 600 s old: it stays
    EXPECT_EQ(trend.points.size(), 3u);
    // Newest minus oldest is 2.5 - 2.0; the 3.5 in between does not count.
    EXPECT_DOUBLE_EQ(trend.growthGB(), 0.5);
    trend.add(1.0, t0 + 600.5);  // now it is older than the window
    ASSERT_EQ(trend.points.size(), 3u);
    EXPECT_EQ(trend.points.front().at, t0 + 300);
    // The oldest point left is 3.5, so growth is 1.0 - 3.5.
    EXPECT_DOUBLE_EQ(trend.growthGB(), -2.5);  // shrinking swap gives a negative growth
}

TEST(SwapTrend, ALongGapLeavesOnlyTheNewPoint) {
    SwapTrend trend(120);
    trend.add(1, t0);
    trend.add(2, t0 + 60);
    // The window now begins at 1000 - 120 = 880 s, which drops the points at 0 and 60.
    trend.add(9, t0 + 1000);
    ASSERT_EQ(trend.points.size(), 1u);
    EXPECT_EQ(trend.growthGB(), 0);
}
