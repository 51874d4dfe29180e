/*
 * Checks two trackers that measure idleness: one from readings per process, the other from which
 * app and window is in front. Both are fed complete lists at given times, and whatever drops out
 * of a list is forgotten. Time is passed in as an argument, so the tests step it by hand from one
 * fixed date. The order of updates matters, since each builds on what the last one left.
 */
#include <gtest/gtest.h>

#include "foundation/JsonCoding.hpp"
#include "relief/FrontTracker.hpp"
#include "relief/QuietTracker.hpp"

using namespace tolvar;
using Window = FrontTracker::Window;

namespace {
const Date t0{1'700'000'000};
}

// ---- quiet tracker ---------------------------------------------------------------------------

TEST(QuietTracker, SmoothsAndRemembersWhenLastBusy) {
    QuietTracker q;
    // The arguments are the readings, the level that counts as busy, the weight of a new reading,
    // and the time. A first reading is taken whole, so the average starts at 50 and not at 50/30.
    q.update({{1, 50}, {2, 1}}, 5, 1.0 / 30, t0);
    EXPECT_EQ(q.average.at(1), 50);
    EXPECT_EQ(q.lastBusy.at(1), t0);
    EXPECT_EQ(q.lastBusy.at(2), t0) << "a new process starts its quiet time at its first reading";

    q.update({{1, 0}, {2, 1}}, 5, 1.0 / 30, t0 + 10);
    // The new average is 50 + (0 - 50) / 30, about 48.3, still far above 5, so one zero reading
    // doesn't start the quiet time.
    EXPECT_NEAR(q.average.at(1), 50 - 50.0 / 30, 1e-9);
    EXPECT_EQ(q.lastBusy.at(1), t0 + 10) << "still busy after smoothing";
    EXPECT_EQ(q.lastBusy.at(2), t0) << "never busy: quiet since its first reading";
    EXPECT_EQ(q.idleFor(2, t0 + 70), 70);
    // An unknown pid is idle for 0 seconds, so it can't pass for a long-quiet one.
    EXPECT_EQ(q.idleFor(99, t0 + 70), 0);
}

TEST(QuietTracker, AProcessMissingFromOneReadingIsForgotten) {
    QuietTracker q;
    q.update({{1, 1}, {2, 1}}, 5, 1.0 / 30, t0);
    q.update({{2, 1}}, 5, 1.0 / 30, t0 + 10);
    EXPECT_FALSE(q.average.contains(1));
    EXPECT_FALSE(q.lastBusy.contains(1));
    // Pid 1 returns as a new process at +20, so at +30 it has been quiet for 10 seconds; pid 2 was
    // never missing and counts from the start.
    q.update({{1, 1}, {2, 1}}, 5, 1.0 / 30, t0 + 20);
    EXPECT_EQ(q.idleFor(1, t0 + 30), 10) << "its quiet time starts again";
    EXPECT_EQ(q.idleFor(2, t0 + 30), 30);
}

TEST(QuietTracker, APidTwiceInOneReadingIsSmoothedFromTheOldValueAndTheLaterWins) {
    QuietTracker q;
    q.update({{1, 30}}, 5, 0.5, t0);
    // Both entries are smoothed from 30: 100 would give 65, and 0 gives 15, which stays. Chaining
    // them would give 32.5 instead.
    q.update({{1, 100}, {1, 0}}, 5, 0.5, t0 + 10);
    EXPECT_EQ(q.average.at(1), 15);
}

TEST(QuietTracker, ReadingsInPidOrderAndOutOfItLeaveTheSameTracker) {
    // Readings in pid order are taken in place; any other order is taken as a whole. Both must
    // agree on every reading of a changing table: processes come, go and come back busy.
    const std::vector<std::vector<QuietTracker::Sample>> readings = {
        {{3, 0}, {7, 40}, {9, 2}},          {{1, 9}, {3, 0}, {9, 8}, {12, 1}}, {{1, 0}, {2, 30}, {12, 6}}, {},
        {{2, 0}, {3, 50}, {7, 1}, {40, 3}}, {{3, 0}, {7, 0}, {40, 0}},
    };
    QuietTracker inOrder, reversed;
    Date t = t0;
    for (const auto& reading : readings) {
        inOrder.update(reading, 5, 0.5, t);
        // The same reading backwards, to take the other path; the trackers are compared after each
        // step, so the first difference shows its time.
        reversed.update({reading.rbegin(), reading.rend()}, 5, 0.5, t);
        EXPECT_EQ(inOrder, reversed) << "at " << (t - t0);
        t = t + 10;
    }
    // The last two readings are at +40 and +50, and t is now +60. Pid 3 reads 50 and then 0,
    // averaging 25, so it was last busy at +50.
    EXPECT_EQ(inOrder.idleFor(3, t), 10) << "its average still busy at the last reading";
    // Pid 40 first appears at +40 and averages 3, then 1.5, never reaching the busy level.
    EXPECT_EQ(inOrder.idleFor(40, t), 20) << "new then, and not busy since";
}

// ---- front tracker ---------------------------------------------------------------------------

TEST(FrontTracker, PresentStartsNewAppsAndKeepsKnownDates) {
    FrontTracker f;
    // Set directly, because idle times stay 0 until the tracker has a source.
    f.hasSource = true;
    f.present({1, 2}, {}, t0);
    f.present({1, 2, 3}, {}, t0 + 50);
    EXPECT_EQ(f.appIdle(1, t0 + 100), 100);
    EXPECT_EQ(f.appIdle(3, t0 + 100), 50);
    EXPECT_EQ(f.appIdle(4, t0 + 100), 0);
    // No window is needed: coming to the front restarts the app's own idle time.
    f.front(1, std::nullopt, "", t0 + 90);
    EXPECT_EQ(f.appIdle(1, t0 + 100), 10);
    // Apps missing from the list are dropped, while app 3 keeps the date it was first seen.
    f.present({3}, {}, t0 + 100);
    EXPECT_EQ(f.appSeen, (std::map<std::int32_t, Date>{{3, t0 + 50}}));
}

TEST(FrontTracker, WithoutASourceNoAppCountsAsUnused) {
    FrontTracker f;
    f.present({1}, {}, t0);
    EXPECT_EQ(f.appIdle(1, t0 + 10 * 3600), 0) << "first seen long ago says nothing about use";
    f.hasSource = true;
    // The date was kept all along; turning the source on makes the full ten hours count at once.
    EXPECT_EQ(f.appIdle(1, t0 + 10 * 3600), 10 * 3600);
}

TEST(FrontTracker, WindowsFollowTheirAppsAndKeepTheirTitles) {
    FrontTracker f;
    f.present({1, 2}, {{1, {{10, "Design doc"}, {11, ""}}}, {2, {{20, "Inbox"}}}}, t0);
    // An empty title doesn't erase a known one, and a title that arrives late fills the gap
    // without touching the window's date. Only the new window 12 gets the later date.
    f.present({1, 2}, {{1, {{10, ""}, {11, "Now named"}, {12, "New"}}}}, t0 + 60);
    EXPECT_EQ(f.windowsOf(1), (std::vector<std::pair<WindowKey, Window>>{
                                  {{1, 10}, {"Design doc", t0}},
                                  {{1, 11}, {"Now named", t0}},
                                  {{1, 12}, {"New", t0 + 60}},
                              }));
    EXPECT_EQ(f.windowsOf(2), (std::vector<std::pair<WindowKey, Window>>{{{2, 20}, {"Inbox", t0}}}))
        << "an app not listed keeps its windows";

    // For a listed app the list is complete, so windows 10 and 11 go.
    f.present({1, 2}, {{1, {{12, ""}}}}, t0 + 120);
    EXPECT_EQ(f.windowsOf(1), (std::vector<std::pair<WindowKey, Window>>{{{1, 12}, {"New", t0 + 60}}}));

    f.present({1}, {}, t0 + 180);
    EXPECT_TRUE(f.windowsOf(2).empty()) << "the windows of an app that quit go";
    EXPECT_EQ(f.windowsOf(1).size(), 1u);
}

TEST(FrontTracker, FrontReplacesTitleEvenWithAnEmptyOneAndForgetTitlesBlanksAll) {
    FrontTracker f;
    f.present({1}, {{1, {{10, "Secret plan"}, {11, "Other"}}}}, t0);
    // Unlike a listing, a window in front overwrites its title even with nothing, and its date
    // moves on.
    f.front(1, WindowKey{1, 10}, "", t0 + 30);
    EXPECT_EQ(f.windows.at({1, 10}), (Window{"", t0 + 30}));
    f.forgetTitles();
    // Blanking a title leaves the window and its date in place.
    EXPECT_EQ(f.windows.at({1, 11}), (Window{"", t0}));
}

TEST(WindowKey, WholeRangeOfWindowIdsAndHash) {
    // The id is the largest unsigned 64-bit value, which a signed or floating-point step on the
    // way through JSON would damage.
    WindowKey key{42, 18446744073709551615ULL};
    EXPECT_EQ(decodeJSON<WindowKey>(json(key)), key);
    EXPECT_FALSE(decodeJSON<WindowKey>(json{{"pid", 42}, {"id", -1}}).has_value());
    EXPECT_EQ(std::hash<WindowKey>{}(key), std::hash<WindowKey>{}(WindowKey{42, 18446744073709551615ULL}));
}
