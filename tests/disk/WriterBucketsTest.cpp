/*
 * Checks how written gigabytes are summed per writer in buckets of one clock hour, how old buckets
 * are dropped when new amounts are noted, and how the largest writers since a time are ranked.
 */
#include <gtest/gtest.h>

#include "disk/WriterBuckets.hpp"

using namespace tolvar;

namespace {
constexpr double hour0 = 1'800'000'000;  // a whole hour since 1970
}

TEST(WriterBuckets, AnEmptyListAddsNoBucketAndOneClockHourSharesOne) {
    WriterBuckets w;
    w.note({}, Date{hour0 + 10});
    EXPECT_TRUE(w.buckets.empty());
    w.note({{"cc", 1}}, Date{hour0 + 10});
    w.note({{"cc", 0.5}, {"ld", 2}}, Date{hour0 + 3599});
    ASSERT_EQ(w.buckets.size(), 1u);
    EXPECT_EQ(w.buckets[0].hour, Date{hour0});
    EXPECT_DOUBLE_EQ(w.buckets[0].gb.at("cc"), 1.5);
    w.note({{"cc", 1}}, Date{hour0 + 3600});
    EXPECT_EQ(w.buckets.size(), 2u);
}

TEST(WriterBuckets, BucketsOlderThan25HoursGo) {
    WriterBuckets w;
    w.note({{"a", 1}}, Date{hour0});
    // 90,000 seconds are exactly 25 hours, which is still kept. One second later the first bucket
    // goes, and "c" shares the clock hour of "b", so one bucket remains.
    w.note({{"b", 1}}, Date{hour0 + 90'000});
    EXPECT_EQ(w.buckets.size(), 2u);
    w.note({{"c", 1}}, Date{hour0 + 90'001});
    ASSERT_EQ(w.buckets.size(), 1u);
    EXPECT_TRUE(w.buckets[0].gb.contains("b"));
}

TEST(WriterBuckets, TheFiveLargestSinceATimeFromTheHoursEndingAfterIt) {
    WriterBuckets w;
    w.note({{"old", 50}}, Date{hour0});
    w.note({{"a", 1}, {"b", 5}, {"c", 3}, {"d", 3}, {"e", 2}, {"f", 0.5}}, Date{hour0 + 3600});
    w.note({{"a", 9}}, Date{hour0 + 7200});
    auto top = w.since(Date{hour0 + 3600});
    ASSERT_EQ(top.size(), 5u);
    // 1 + 9 from two hours makes 10. "f" with 0.5 is sixth and falls out.
    EXPECT_EQ(top[0], (DrillRequest::Writer{"a", 10}));
    EXPECT_EQ(top[1].name, "b");
    EXPECT_EQ(top[2].name, "c") << "equal amounts in the names' order";
    EXPECT_EQ(top[3].name, "d");
    EXPECT_EQ(top[4].name, "e");
    // The first hour ends exactly at the start: left out; one second earlier it counts.
    EXPECT_EQ(w.since(Date{hour0 + 3599})[0].name, "old");
}
