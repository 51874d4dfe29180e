/*
 * Checks a pause that ends by itself: its end is stored as whole seconds in a small text file and
 * believed only while it lies ahead by at most a day and a minute. The same window decides whether
 * a pause is active, so a stale or absurd file cannot hold one open. The remaining tests cover how
 * requested minutes are clamped, how the next morning is found, and how the end is put into words;
 * the last two need a fixed time zone.
 */
#include "foundation/AutoPause.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "LocalTime.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Text.hpp"

using namespace tolvar;
using tolvar::test::berlin;
using tolvar::test::local;
using tolvar::test::TempDir;
using tolvar::test::Zone;

namespace {

// A fixed instant in place of the clock, so the limits can be tested to the exact second.
const Date now{1'750'000'000};

}  // namespace

TEST(AutoPauseFile, LoadsOnlyAnEndWithinADayAndAMinute) {
    TempDir dir;
    std::string file = dir / "paused-until";
    struct {
        std::string content;
        std::optional<Date> end;
    } cases[] = {
        {format("%.0f\n", now.seconds + 100), now + 100},
        {format("  %.0f  ", now.seconds + 86460), now + 86460},
        {format("%.0f", now.seconds + 86461), std::nullopt},
        {format("%.0f", now.seconds + 90000), std::nullopt},
        {format("%.0f", now.seconds - 5), std::nullopt},
        {format("%.0f", now.seconds), std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {format("%.0f tomorrow", now.seconds + 100), std::nullopt},
    };
    // The window is open at now and closed at now + 86460, which is 86400 plus 60. Blanks around
    // the number are allowed, but anything else after it spoils the file. Hexadecimal and "nan"
    // are listed because strtod would accept both.
    for (const auto& c : cases) {
        dir.write("paused-until", c.content);
        EXPECT_EQ(AutoPause::load(file, now), c.end) << c.content;
    }
    EXPECT_FALSE(AutoPause::load(dir / "missing", now).has_value());
}

TEST(AutoPauseFile, SaveWritesWholeSecondsAndNoneRemoves) {
    TempDir dir;
    std::string file = dir / "paused-until";
    ASSERT_TRUE(AutoPause::save(Date{1'750'000'123.6}, file));
    // The fraction is rounded, not cut: 123.6 becomes 124. The loaded end can therefore differ
    // from the saved one by up to half a second.
    EXPECT_EQ(*readFile(file), "1750000124");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(AutoPause::load(file, Date{1'750'000'000}), Date{1'750'000'124});
    ASSERT_TRUE(AutoPause::save(std::nullopt, file));
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(AutoPause::save(std::nullopt, file));  // no file: nothing to do, which is done
    EXPECT_FALSE(fileExists(file));
}

TEST(AutoPause, ActiveOnlyAheadAndNotTooFar) {
    EXPECT_TRUE(AutoPause::active(now + 1, now));
    EXPECT_TRUE(AutoPause::active(now + 86460, now));
    // This is the same upper limit that load applies, so both agree on when an end is too far off.
    EXPECT_FALSE(AutoPause::active(now + 86461, now));
    EXPECT_FALSE(AutoPause::active(now, now));
    EXPECT_FALSE(AutoPause::active(std::nullopt, now));
}

TEST(AutoPause, UntilClampsTheMinutes) {
    EXPECT_EQ(AutoPause::until(0, now), now + 60);
    EXPECT_EQ(AutoPause::until(-10, now), now + 60);
    EXPECT_EQ(AutoPause::until(30, now), now + 1800);
    // 5000 minutes are cut to 1440, a full day. That is 86400 seconds, a minute inside the window
    // that active accepts.
    EXPECT_EQ(AutoPause::until(5000, now), now + 1440 * 60);
}

TEST(AutoPause, MinutesUntilMorning) {
    Zone zone(berlin);
    struct {
        Date at;
        int minutes;
    } cases[] = {
        {local(2025, 6, 10, 5, 30), 90},  // 06:00 is under an hour away: the next 07:00
        {local(2025, 6, 10, 5, 0), 60},   // 06:00 exactly an hour away
        {local(2025, 6, 10, 23, 0), 420},
        {local(2025, 6, 10, 6, 0, 30), 1440},  // the next 06:00 is just under a day away
        {local(2025, 6, 10, 6, 0, 0), 1440},
        {local(2025, 6, 10, 4, 59, 30), 61},  // rounded up
        {local(2025, 3, 29, 23, 0), 360},     // the clocks go forward that night
        {local(2025, 10, 25, 23, 0), 480},    // and back
    };
    // The target is a local clock time, not a fixed number of hours. From 23:00 to 06:00 is
    // normally 420 minutes, but 360 in the night that loses an hour and 480 in the one that gains
    // it.
    for (const auto& c : cases) EXPECT_EQ(AutoPause::minutesUntilMorning(c.at), c.minutes) << isoDate(c.at);
}

TEST(AutoPause, UntilWordsSayTomorrowAcrossMidnight) {
    Zone zone(berlin);
    Date morning = local(2025, 6, 10, 9, 15);
    EXPECT_EQ(AutoPause::untilWords(local(2025, 6, 10, 14, 30), morning), "until 14:30");
    EXPECT_EQ(AutoPause::untilWords(local(2025, 6, 11, 6, 0), morning), "until tomorrow 06:00");
    // Only the calendar date decides: two minutes across midnight is tomorrow, while 00:00 to
    // 23:59 of one date, nearly a full day, is not.
    EXPECT_EQ(AutoPause::untilWords(local(2025, 6, 11, 0, 1), local(2025, 6, 10, 23, 59)), "until tomorrow 00:01");
    EXPECT_EQ(AutoPause::untilWords(local(2025, 12, 31, 23, 59), local(2025, 12, 31, 0, 0)), "until 23:59");
    EXPECT_EQ(AutoPause::untilWords(local(2026, 1, 1, 0, 0), local(2025, 12, 31, 23, 0)), "until tomorrow 00:00");
}
