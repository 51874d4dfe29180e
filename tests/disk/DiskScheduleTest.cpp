/*
 * Checks when a disk round may start, on made-up times and free space, with no waiting and no
 * disk. A round goes from begin() to filed(), and while it runs no other may start. filed() notes
 * the time and the free GB from which the next wait is counted. Asking whether a round is due
 * changes nothing, so a test can try several times in any order.
 */
#include <gtest/gtest.h>

#include "disk/DiskSchedule.hpp"

using namespace tolvar;

namespace {

constexpr double start = 1'800'000'000;

// A schedule that has started but has no round behind it, so the delay of the first round applies.
DiskSchedule fresh() {
    DiskSchedule s;
    s.started = Date{start};
    return s;
}

}  // namespace

// The whole text has to be a finite number. "12abc" begins with one and is refused, as are "nan"
// and "inf", which number parsers commonly accept. "0" is a valid answer and means no wait. A null
// pointer stands for an unset variable.
TEST(DiskSchedule, TheFirstRoundDelayReadsADecimalNumberElseWaits900Seconds) {
    struct Case {
        const char* text;
        double delay;
    };
    for (const auto& c : std::vector<Case>{{nullptr, 900},
                                           {"", 900},
                                           {"abc", 900},
                                           {"12abc", 900},
                                           {"nan", 900},
                                           {"inf", 900},
                                           {"0", 0},
                                           {"30", 30},
                                           {"2.5", 2.5}})
        EXPECT_EQ(DiskSchedule::firstRoundDelay(c.text), c.delay) << (c.text ? c.text : "(unset)");
}

TEST(DiskSchedule, NoOrdinaryRoundBeforeTheDelayThenOneAtOnce) {
    auto s = fresh();
    EXPECT_FALSE(s.roundDue(false, 900, Date{start}, 100));
    EXPECT_FALSE(s.roundDue(false, 900, Date{start + 899}, 100));
    // The limit is inclusive: 899 seconds after the start is too early, 900 is enough.
    EXPECT_TRUE(s.roundDue(false, 900, Date{start + 900}, 100));
    EXPECT_TRUE(s.roundDue(false, 0, Date{start}, 100));
}

TEST(DiskSchedule, AnUrgentTickStartsTheFirstRoundAtOnceAndLaterOnesEvery600Seconds) {
    auto s = fresh();
    // One second after the start is enough, although the ordinary delay of 900 seconds has hardly
    // begun.
    EXPECT_TRUE(s.roundDue(true, 900, Date{start + 1}, 1));
    s.begin();
    EXPECT_FALSE(s.roundDue(true, 900, Date{start + 2}, 1)) << "one round at a time";
    s.filed(Date{start + 100}, 1);
    // The 600 seconds run from the filing at 100, not from the start: 699 is 599 seconds later,
    // 700 is 600.
    EXPECT_FALSE(s.roundDue(true, 900, Date{start + 699}, 1));
    EXPECT_TRUE(s.roundDue(true, 900, Date{start + 700}, 1));
}

TEST(DiskSchedule, AfterARoundTheNextWaitsSixHoursOrHalfAnHourAfterAFallOfFiveGB) {
    auto s = fresh();
    s.begin();
    s.filed(Date{start + 1000}, 50);
    // 50 GB were free at the filing and 49 are now, a fall too small to shorten the wait of 21,600
    // seconds.
    EXPECT_FALSE(s.roundDue(false, 900, Date{start + 1000 + 21'599}, 49));
    EXPECT_TRUE(s.roundDue(false, 900, Date{start + 1000 + 21'600}, 49));
    EXPECT_FALSE(s.roundDue(false, 900, Date{start + 1000 + 1'799}, 45)) << "fell 5 GB, too soon";
    EXPECT_TRUE(s.roundDue(false, 900, Date{start + 1000 + 1'800}, 45));
    // 50 - 45.1 is a fall of 4.9 GB, so the six hours stay in force even after the half hour.
    EXPECT_FALSE(s.roundDue(false, 900, Date{start + 1000 + 1'800}, 45.1)) << "fell under 5 GB";
}

// The first asked round ignores the start delay. Later ones count from the filing at 10: 309 is
// 299 seconds after it and too early, 310 is 300 and due.
TEST(DiskSchedule, AnAskedRoundWaitsFiveMinutesAfterTheLastAndNeverOverlaps) {
    auto s = fresh();
    EXPECT_TRUE(s.askedRoundDue(Date{start}));
    s.begin();
    EXPECT_FALSE(s.askedRoundDue(Date{start + 1}));
    s.filed(Date{start + 10}, 50);
    EXPECT_FALSE(s.askedRoundDue(Date{start + 309}));
    EXPECT_TRUE(s.askedRoundDue(Date{start + 310}));
}
