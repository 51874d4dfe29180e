/*
 * Checks the record of days with use: how a moment becomes a local date key, how the keys are
 * saved, capped and read back, and how unused days are taken off the time between two moments.
 * Marks fill an in-memory set, save and load carry it through a JSON file, and idleDays and
 * elapsed read it. Expected keys depend on the time zone in force, so the calendar tests set one
 * first. The last two tests cover when an absence ends and the reasons given for keeping
 * something.
 */
#include "foundation/ActiveDays.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "LocalTime.hpp"
#include "TempHome.hpp"
#include "foundation/Away.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/KeepRules.hpp"

using namespace tolvar;
using tolvar::test::berlin;
using tolvar::test::local;
using tolvar::test::TempDir;
using tolvar::test::Zone;

TEST(ActiveDays, DayKeysFollowTheLocalCalendar) {
    Zone zone(berlin);
    EXPECT_EQ(ActiveDays::dayKey(local(2025, 3, 7, 0, 0, 0)), "2025-03-07");
    EXPECT_EQ(ActiveDays::dayKey(local(2025, 3, 6, 23, 59, 59)), "2025-03-06");
    // 23:30 UTC is already the next day in Berlin.
    EXPECT_EQ(ActiveDays::dayKey(*parseISODate("2025-03-06T23:30:00Z")), "2025-03-07");
    // The second zone takes over while the first is still in scope. The same instant now falls on
    // the 6th, so dayKey has to consult the zone in force at each call.
    Zone utc("UTC0");
    EXPECT_EQ(ActiveDays::dayKey(*parseISODate("2025-03-06T23:30:00Z")), "2025-03-06");
}

TEST(ActiveDays, MarkingTheSameDayTwiceKeepsOneKey) {
    Zone zone(berlin);
    TempDir dir;
    ActiveDays days;
    EXPECT_TRUE(days.mark(local(2025, 3, 7, 9)));
    // The result tells whether the key was new, not whether the call worked: 09:00 and 23:59 share
    // one key.
    EXPECT_FALSE(days.mark(local(2025, 3, 7, 23, 59)));
    EXPECT_EQ(days.first, "2025-03-07");
    ASSERT_TRUE(days.save(dir / "active-days.json"));
    auto j = parseJSON(*readFile(dir / "active-days.json"));
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["days"], json::array({"2025-03-07"}));
    EXPECT_EQ((*j)["first"], "2025-03-07");
    EXPECT_EQ(ActiveDays::load(dir / "active-days.json"), days);
}

TEST(ActiveDays, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
    Zone zone(berlin);
    TempDir dir;
    // Cut off after the comma, so it does not parse. Since load then gives an empty record, a
    // plain save would overwrite the only copy of the old days.
    std::string path = dir.write("active-days.json", R"({"days":["2025-03-07",)", 0600);
    ActiveDays days = ActiveDays::load(path);
    EXPECT_EQ(days, ActiveDays{}) << "read as empty";
    days.mark(local(2025, 3, 8, 9));
    ASSERT_TRUE(days.save(path));
    EXPECT_EQ(readFile(path + ".unreadable"), R"({"days":["2025-03-07",)") << "a year of use is not lost";
    EXPECT_EQ(ActiveDays::load(path), days);

    // A sound file is simply replaced: nothing more goes aside.
    days.mark(local(2025, 3, 9, 9));
    // The copy set aside must still hold the damaged text afterwards. Moving the sound file aside
    // as well would replace it.
    ASSERT_TRUE(days.save(path));
    EXPECT_EQ(readFile(path + ".unreadable"), R"({"days":["2025-03-07",)");
    EXPECT_EQ(ActiveDays::load(path), days);
}

TEST(ActiveDays, KeepsTheLast401Days) {
    Zone zone(berlin);
    ActiveDays days;
    Date start = local(2024, 1, 1);
    // The day argument runs past 31 and relies on local() carrying it into later months: day 401
    // of January 2024 is 4 February 2025. Each mark must return true, so no date comes up twice.
    for (int i = 0; i <= 400; ++i) ASSERT_TRUE(days.mark(local(2024, 1, 1 + i)));
    EXPECT_EQ(days.days.size(), 401u);
    EXPECT_EQ(days.first, ActiveDays::dayKey(start));
    // The 402nd day pushes out the oldest key, and first moves on with it. If first stayed behind,
    // the dropped day could be counted as idle.
    EXPECT_TRUE(days.mark(local(2024, 1, 1 + 401)));
    EXPECT_EQ(days.days.size(), 401u);
    EXPECT_FALSE(days.days.contains("2024-01-01"));
    EXPECT_EQ(days.first, "2024-01-02");
    EXPECT_EQ(*days.days.rbegin(), ActiveDays::dayKey(local(2024, 1, 1 + 401)));
}

TEST(ActiveDays, IdleDaysCountOnlyUnusedDaysBetween) {
    Zone zone(berlin);
    ActiveDays days;
    days.mark(local(2025, 3, 1));
    days.mark(local(2025, 3, 2));
    days.mark(local(2025, 3, 5));
    Date since = local(2025, 3, 1, 10), now = local(2025, 3, 6, 9);
    EXPECT_EQ(days.idleDays(since, now), 2);  // 3 and 4 March
    // From 1 March 10:00 to 6 March 09:00 is 4 days and 23 hours. Less the two idle days, 2 days
    // and 23 hours remain.
    EXPECT_EQ(days.elapsed(since, now), (2 * 24 + 23) * 3600.0);
    EXPECT_EQ(days.idleDays(now, since), 0);
    EXPECT_EQ(days.elapsed(now, since), -(4 * 24 + 23) * 3600.0);
    // Days before the first recorded day never count.
    EXPECT_EQ(days.idleDays(local(2025, 2, 20), local(2025, 3, 3)), 0);
    // Under a day apart: nothing taken off.
    EXPECT_EQ(days.elapsed(local(2025, 3, 3, 1), local(2025, 3, 3, 23)), 22 * 3600.0);
}

TEST(ActiveDays, IdleDaysAcrossAClockChange) {
    Zone zone(berlin);
    ActiveDays days;
    days.mark(local(2025, 3, 1));
    days.mark(local(2025, 3, 29));
    // 30 March has 23 hours; 30 and 31 March are idle.
    EXPECT_EQ(days.idleDays(local(2025, 3, 29, 22), local(2025, 4, 1, 1)), 2);
    // 26 October has 25 hours and is marked, so of the two dates strictly between the ends only
    // one is left as idle.
    days.mark(local(2025, 10, 26));
    EXPECT_EQ(days.idleDays(local(2025, 10, 25, 23), local(2025, 10, 28, 0, 30)), 1);  // 27 October
}

TEST(ActiveDays, WithoutAFirstDayNothingIsIdleAndAtMost400DaysAreLookedAt) {
    Zone zone(berlin);
    ActiveDays empty;
    EXPECT_EQ(empty.idleDays(local(2020, 1, 1), local(2025, 1, 1)), 0);
    EXPECT_EQ(empty.elapsed(local(2025, 1, 1), local(2025, 1, 11)), 10 * 86400.0);
    ActiveDays days;
    days.mark(local(2019, 1, 1));
    // These dates lie 1,000 days apart with no mark between them, so the count stops at its limit.
    EXPECT_EQ(days.idleDays(local(2020, 1, 1), local(2022, 9, 27)), 400);
}

TEST(ActiveDays, LoadIsLenientOnlyAboutTheFirstDay) {
    TempDir dir;
    std::string file = dir / "active-days.json";
    dir.write("active-days.json", R"({"days":["2025-03-01","2025-03-02"]})");
    auto noFirst = ActiveDays::load(file);
    EXPECT_EQ(noFirst.days.size(), 2u);
    EXPECT_FALSE(noFirst.first.has_value());
    // In turn: no list of days, no JSON at all, a string in place of the list, and a number inside
    // it. One bad entry discards the whole file.
    for (const char* broken :
         {R"({"first":"2025-03-01"})", "not json", R"({"days":"2025-03-01"})", R"({"days":[1]})"}) {
        dir.write("active-days.json", broken);
        EXPECT_EQ(ActiveDays::load(file), ActiveDays::calendar) << broken;
    }
    EXPECT_EQ(ActiveDays::load(dir / "missing.json"), ActiveDays::calendar);
}

TEST(Away, OnUntilTwoDaysAfterItsEnd) {
    Date now{1'750'000'000};
    EXPECT_TRUE(Away::active(now.seconds + 86400, now));
    EXPECT_TRUE(Away::active(now.seconds - 86400, now));
    EXPECT_TRUE(Away::active(now.seconds - 172799, now));
    // Two days are 172,800 seconds, and the limit itself is already outside: one second less still
    // counts as away.
    EXPECT_FALSE(Away::active(now.seconds - 172800, now));
    EXPECT_FALSE(Away::active(now.seconds - 3 * 86400, now));
    EXPECT_FALSE(Away::active(0, now));
}

TEST(KeepRules, ReasonForAKeepOrAnAbsence) {
    Zone zone(berlin);
    Date now = local(2025, 3, 7, 15);
    double tomorrow = local(2025, 3, 8, 10).seconds;
    double yesterday = local(2025, 3, 6, 10).seconds;
    // The absence ended 29 hours before now, which is inside its two days of grace. The keep for
    // wt-ended ended at the same moment but has no such grace.
    KeepRules rules(ActiveDays::calendar, {}, {{"wt-kept", tomorrow}, {"wt-ended", yesterday}}, yesterday);
    EXPECT_EQ(rules.keptByYou("wt-kept", now), "kept until 8 Mar, as you asked");
    EXPECT_EQ(rules.keptByYou("wt-ended", now), "you're away until 6 Mar");
    // With the absence gone, the expired keep alone gives no reason.
    rules.awayUntil = 0;
    EXPECT_FALSE(rules.keptByYou("wt-ended", now).has_value());
    EXPECT_FALSE(KeepRules::plain.keptByYou("anything", now).has_value());
    EXPECT_EQ(KeepRules::plain, KeepRules());
    EXPECT_EQ(KeepRules::day(local(2025, 12, 25).seconds), "25 Dec");
}
