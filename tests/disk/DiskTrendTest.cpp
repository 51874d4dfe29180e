// The free-space trend: one reading an hour kept for a week, the fill per day that leaves out
// space given back soon, and the days left before a floor.
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "disk/DiskTrend.hpp"
#include "foundation/Files.hpp"

namespace tolvar {
namespace {

using test::modeOf;
using test::TempDir;

// 1'800'000'000 is 2027-01-15T08:00:00Z, the same instant the damaged files below carry as text. A
// fixed clock keeps ages and spans exact to the second.
const Date kNow{1'800'000'000};
constexpr double kHour = 3600;

// Points an hour apart ending at kNow, with the free figures given (oldest first).
DiskTrend hourly(const std::vector<double>& freeGB, double gap = kHour) {
    DiskTrend trend;
    // The last point lands on kNow itself: seven figures an hour apart start at kNow minus 6
    // hours, so their span is (count - 1) gaps, not count.
    const Date first = kNow - gap * static_cast<double>(freeGB.size() - 1);
    for (std::size_t i = 0; i < freeGB.size(); ++i)
        trend.points.push_back({first + gap * static_cast<double>(i), freeGB[i]});
    return trend;
}

TEST(DiskTrend, TakesAPositiveReadingAtMostOnceAnHour) {
    struct Step {
        double at;  // seconds after kNow
        double freeGB;
        bool added;
    };
    // The steps share one trend and their order matters. The refused reading at 3599 must not
    // restart the hour: the one at 3600 is measured from the last point added, at 0.
    const std::vector<Step> steps{
        {0, 0, false},      // a volume that did not answer
        {0, 50, true},      // the first reading
        {3599, 49, false},  // too soon
        {3600, 49, true},   // an hour later
        {1e6, 0, false},    // 0 is never added, however late
        {1e6, -1, false},
    };
    DiskTrend trend;
    for (const auto& s : steps) EXPECT_EQ(trend.add(s.freeGB, kNow + s.at), s.added) << s.at << " " << s.freeGB;
    EXPECT_EQ(trend.points, (std::vector<DiskTrend::Point>{{kNow, 50}, {kNow + 3600, 49}}));
}

TEST(DiskTrend, PointsOlderThanAWeekGoOnlyWhenAPointIsAdded) {
    DiskTrend trend;
    // A week is 604'800 s. A point exactly that old stays and one a second older goes, so both
    // sides of the limit are here.
    trend.points = {{kNow - 604'801, 10}, {kNow - 604'800, 11}, {kNow - 2 * kHour, 12}};
    (void)trend.fillPerDay(30, kNow);
    (void)trend.daysLeft(20, 5, kNow);
    // Asking for the fill or the days left reads the points without dropping old ones, so all
    // three are still there until add succeeds.
    EXPECT_EQ(trend.points.size(), 3u);
    ASSERT_TRUE(trend.add(13, kNow));
    EXPECT_EQ(trend.points, (std::vector<DiskTrend::Point>{{kNow - 604'800, 11}, {kNow - 2 * kHour, 12}, {kNow, 13}}));
}

TEST(DiskTrend, FillPerDayCountsFallsAndGivesBackOnlyBigOnesSoon) {
    struct Case {
        const char* what;
        DiskTrend trend;
        std::optional<double> fill;
    };
    std::vector<double> falling;
    for (int i = 0; i < 12; ++i) falling.push_back(100 - i);
    // The expected fill is the fall still counted, divided by the span in days. Twelve hourly
    // points span 11 hours and fall 11 GB, which gives 11 / (11/24) = 24; seven points span 6
    // hours, a quarter of a day, hence the factor 4. In the give-back cases the fall comes at hour
    // 1: a rise at hour 3 cancels it, one at hour 5 is too late. What a rise has left over after
    // cancelling falls is dropped, so the fill does not go below 0.
    const std::vector<Case> cases{
        {"1 GB an hour over 12 hourly points", hourly(falling), 24},
        {"under six hours", hourly({100, 99, 98, 97, 96, 95}), std::nullopt},
        {"exactly six hours", hourly({100, 99, 98, 97, 96, 95, 94}), 6 * 4},
        {"no points", DiskTrend{}, std::nullopt},
        {"a 5 GB fall given back within 3 hours counts nothing", hourly({100, 95, 95, 100, 100, 100, 100}), 0},
        {"the same rise 4 hours later leaves it counted", hourly({100, 95, 95, 95, 95, 100, 100}), 5 * 4},
        {"a 1.5 GB fall is never given back", hourly({100, 98.5, 100, 100, 100, 100, 100}), 1.5 * 4},
        {"a rise gives back the newest fall first", hourly({100, 97, 94, 97, 97, 97, 97}), 3 * 4},
        {"a rise larger than the falls only cancels them", hourly({100, 97, 110, 110, 110, 110, 110}), 0},
        {"a fall partly given back keeps the rest", hourly({100, 96, 98, 98, 98, 98, 98}), 2 * 4},
        {"rising alone never counts against", hourly({90, 91, 92, 93, 94, 95, 96}), 0},
    };
    for (const auto& c : cases) {
        auto fill = c.trend.fillPerDay(1, kNow);
        // Presence is compared first and ends the test on a mismatch, so both optionals hold a
        // value when they are dereferenced below.
        ASSERT_EQ(fill.has_value(), c.fill.has_value()) << c.what;
        if (fill) {
            EXPECT_NEAR(*fill, *c.fill, 1e-9) << c.what;
        }
    }
}

TEST(DiskTrend, FillPerDayLooksOnlyAtTheWindow) {
    // The fall lies between the points 28 and 24 hours before kNow. Two days take in the whole
    // span, giving 10 / (28/24), about 8.57 GB a day; one day begins at the second point, already
    // at 90, and sees no fall.
    DiskTrend trend = hourly({100, 90, 90, 90, 90, 90, 90, 90}, 4 * kHour);  // 28 hours, a 10 GB fall first
    EXPECT_NEAR(*trend.fillPerDay(2, kNow), 10.0 / (28.0 / 24), 1e-9);
    EXPECT_NEAR(*trend.fillPerDay(1, kNow), 0, 1e-9);
}

TEST(DiskTrend, DaysLeftFollowsTheFillOfTheLastDay) {
    struct Case {
        const char* what;
        DiskTrend trend;
        double freeGB;
        std::optional<double> days;
    };
    // Eight points six hours apart: the last day holds five of them, spanning a day.
    const auto perDay = [](double fill) {
        // Five points have four gaps of 6 hours, so each gap loses a quarter of the daily fill:
        // perDay(4) gives 100, 99, 98, 97, 96 over exactly 24 hours.
        std::vector<double> free;
        for (int i = 0; i < 5; ++i) free.push_back(100 - fill / 4 * i);
        return hourly(free, 6 * kHour);
    };
    // The days are the space above the floor divided by the fill: (25 - 5) / 4 = 5 and (25 - 5) /
    // 2 = 10. Below the floor the answer is 0, not a negative number, and a fill of exactly 2 GB a
    // day still gets an answer.
    const std::vector<Case> cases{
        {"4 GB a day, 25 GB free, floor 5", perDay(4), 25, 5},
        {"3 GB free is already below the floor", perDay(4), 3, 0},
        {"1.9 GB a day is too slow to tell", perDay(1.9), 25, std::nullopt},
        {"2 GB a day is not", perDay(2), 25, 10},
        {"no fill known", DiskTrend{}, 25, std::nullopt},
    };
    for (const auto& c : cases) {
        auto days = c.trend.daysLeft(c.freeGB, 5, kNow);
        ASSERT_EQ(days.has_value(), c.days.has_value()) << c.what;
        if (days) {
            EXPECT_NEAR(*days, *c.days, 1e-9) << c.what;
        }
    }
}

TEST(DiskTrend, SavesPrivatelyAndLoadsTheSame) {
    TempDir dir;
    const auto path = dir / "disk-trend.json";
    // A file that does not exist loads as an empty trend, so a first run needs no special case.
    EXPECT_EQ(DiskTrend::load(path), DiskTrend{});
    // These figures are exact in binary and the times are whole seconds, so the round trip can be
    // compared with plain equality.
    DiskTrend trend = hourly({100, 99.5, 98.25});
    ASSERT_TRUE(trend.save(path).ok());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(DiskTrend::load(path), trend);
}

TEST(DiskTrend, AFileMissingAKeyReadsEmptyAndIsMovedAsideWhenSaved) {
    // One bad point empties the whole trend: a missing key, a number given as a string, or the
    // wrong container at either level is treated like text that is not JSON.
    const std::vector<std::string> damaged{
        R"({})",
        R"({"points":[{"at":"2027-01-15T08:00:00Z"}]})",
        R"({"points":[{"freeGB":3}]})",
        R"({"points":[{"at":"2027-01-15T08:00:00Z","freeGB":"3"}]})",
        R"({"points":{}})",
        R"([])",
        "not json",
    };
    for (const auto& content : damaged) {
        // Each content gets its own folder, so an .unreadable file left by one round cannot
        // satisfy the check of the next.
        TempDir dir;
        const auto path = dir.write("disk-trend.json", content);
        EXPECT_EQ(DiskTrend::load(path), DiskTrend{}) << content;
        ASSERT_TRUE(hourly({5}).save(path).ok()) << content;
        // The old bytes must survive the save unchanged under the new name, while the original
        // path then holds only the new trend.
        EXPECT_EQ(readFile(path + ".unreadable"), content) << content;
        EXPECT_EQ(DiskTrend::load(path), hourly({5})) << content;
    }
}

}  // namespace
}  // namespace tolvar
