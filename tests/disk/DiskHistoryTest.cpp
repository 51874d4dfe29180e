// The disk history keeps one snapshot an hour, thins old ones, and compares spots with the
// oldest snapshot of the last week that is at least an hour old.
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "disk/DiskHistory.hpp"
#include "foundation/Files.hpp"

namespace tolvar {
namespace {

using test::modeOf;
using test::TempDir;

// The same moment as 2027-01-15T08:00:00Z, the time written in the JSON samples further down.
const Date kNow{1'800'000'000};
constexpr double kDay = 86'400;

// Builds an entry from its age, counted back from kNow, so a larger number is an older snapshot.
// Histories made with it list the largest age first, the oldest-first order the stored history
// has.
DiskHistory::Entry snapshot(double ageSeconds, std::map<std::string, double> sizes = {{"~/.cache", 1}}) {
    return DiskHistory::Entry{kNow - ageSeconds, std::move(sizes)};
}

DiskSpot spot(const std::string& path, double gb) {
    DiskSpot s;
    s.name = path;
    s.path = path;
    s.gb = gb;
    return s;
}

TEST(DiskHistory, RecordingIntoAMissingFileWritesExactlyTheNewEntryPrivately) {
    TempDir dir;
    const auto path = dir / "disk-history.json";
    auto history = DiskHistory::record({{"~/.cache", 2.5}}, kNow, path);
    const std::vector<DiskHistory::Entry> expected{{kNow, {{"~/.cache", 2.5}}}};
    // record() returns the whole history as it now stands, not just the new entry, so it can be
    // compared directly with what load() reads back.
    EXPECT_EQ(history, expected);
    EXPECT_EQ(DiskHistory::load(path), expected);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(DiskHistory, ASecondRecordingWithinAnHourChangesNothing) {
    TempDir dir;
    const auto path = dir / "disk-history.json";
    DiskHistory::record({{"a", 1}}, kNow - 3540, path);  // 59 minutes earlier
    const auto before = readFile(path);
    ASSERT_TRUE(before);
    // The new size is dropped, not merged: the answer still holds 1 for "a", and the file keeps
    // the same bytes.
    auto history = DiskHistory::record({{"a", 9}}, kNow, path);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].sizes.at("a"), 1);
    EXPECT_EQ(readFile(path), before);
    // A clock that went back is no later than the last snapshot either.
    EXPECT_EQ(DiskHistory::record({{"a", 9}}, kNow - 7200, path).size(), 1u);
    // An hour after the last one it is recorded.
    EXPECT_EQ(DiskHistory::record({{"a", 9}}, kNow - 3540 + 3600, path).size(), 2u);
}

TEST(DiskHistory, ThinningKeepsTwoDaysWholeSixHoursApartToTwoWeeksAndNothingOlder) {
    struct Case {
        const char* what;
        std::vector<double> ages;  // oldest first
        std::vector<double> kept;
    };
    // Ages that aren't whole days are written in whole seconds, 3.1 days as 267,840, so that
    // subtracting from kNow gives back exactly the same number. In the case of the last kept
    // entry, the second snapshot comes 4 hours after the first and is dropped; the third is 8
    // hours after the first and stays. Measured from the dropped one it would be only 4 hours away
    // and lost too.
    const std::vector<Case> cases{
        {"exactly 14 days is kept", {14 * kDay, 1 * kDay}, {14 * kDay, 1 * kDay}},
        {"a second older is dropped", {14 * kDay + 1, 1 * kDay}, {1 * kDay}},
        {"3.1 and 3 days: the newer is too close", {267'840.0, 3 * kDay}, {267'840.0}},
        {"1.1 and 1 day: both kept", {95'040.0, 1 * kDay}, {95'040.0, 1 * kDay}},
        {"six hours apart is far enough", {5 * kDay, 5 * kDay - 21'600}, {5 * kDay, 5 * kDay - 21'600}},
        {"measured from the last kept, not the last seen",
         {10 * kDay, 10 * kDay - 4 * 3600, 10 * kDay - 8 * 3600},
         {10 * kDay, 10 * kDay - 8 * 3600}},
        {"within two days the gap does not matter", {2 * kDay, 2 * kDay - 3600}, {2 * kDay, 2 * kDay - 3600}},
        {"an old entry after a dropped one starts again", {15 * kDay, 13 * kDay}, {13 * kDay}},
    };
    for (const auto& c : cases) {
        std::vector<DiskHistory::Entry> history;
        for (double age : c.ages) history.push_back(snapshot(age));
        std::vector<double> kept;
        for (const auto& e : DiskHistory::thinned(history, kNow)) kept.push_back(kNow - e.at);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

TEST(DiskHistory, RecordingThinsWhatItWrites) {
    TempDir dir;
    const auto path = dir / "disk-history.json";
    // When the second recording is made this entry is 12 days old and stays. By the third it is 15
    // days old and falls out, leaving the entry from three days ago and the new one.
    DiskHistory::record({{"a", 1}}, kNow - 15 * kDay, path);
    DiskHistory::record({{"a", 2}}, kNow - 3 * kDay, path);
    auto history = DiskHistory::record({{"a", 3}}, kNow, path);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].at, kNow - 3 * kDay);
    EXPECT_EQ(DiskHistory::load(path), history);
}

TEST(DiskHistory, CompareUsesTheOldestSnapshotOfTheWeekThatIsAnHourOld) {
    struct Case {
        const char* what;
        std::vector<double> ages;
        std::optional<double> baselineAge;
    };
    // Both ends of the window count as inside: exactly seven days and exactly 3,600 seconds
    // qualify. Of several that qualify the oldest wins, so 7 and 3 days compare with 7.
    const std::vector<Case> cases{
        {"only snapshots younger than an hour", {3599, 60}, std::nullopt},
        {"no snapshots", {}, std::nullopt},
        {"exactly seven days old", {7 * kDay, 3 * kDay}, 7 * kDay},
        {"a second past seven days is passed over", {7 * kDay + 1, 3 * kDay}, 3 * kDay},
        {"exactly an hour old", {3600}, 3600},
    };
    for (const auto& c : cases) {
        std::vector<DiskHistory::Entry> history;
        for (double age : c.ages) history.push_back(snapshot(age, {{"~/.cache", 1}}));
        auto changes = DiskHistory::compare({spot("~/.cache", 4)}, history, kNow);
        // Without a baseline the answer is empty; the spot is not reported as 4 GB of growth.
        if (!c.baselineAge) {
            EXPECT_TRUE(changes.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(changes.size(), 1u) << c.what;
        // Each snapshot holds 1 GB, so the growth is 4 - 1 = 3 whichever is chosen. Only the date
        // in the change shows which one served as the baseline.
        EXPECT_EQ(changes.at("~/.cache"), (DiskHistory::Change{3, kNow - *c.baselineAge})) << c.what;
    }
}

TEST(DiskHistory, ASpotTheBaselineDoesNotKnowGrewByItsWholeSizeAndTheLastOfAPathWins) {
    std::vector<DiskHistory::Entry> history{snapshot(2 * kDay, {{"~/.cache", 1}})};
    // "~/.cache" is listed twice, with 4 and then 1.5 GB. The later one counts, giving 1.5 - 1 =
    // 0.5, and the path appears once in the answer.
    auto changes =
        DiskHistory::compare({spot("~/.cache", 4), spot("~/new", 2.5), spot("~/.cache", 1.5)}, history, kNow);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.at("~/new"), (DiskHistory::Change{2.5, kNow - 2 * kDay}));
    EXPECT_EQ(changes.at("~/.cache").gb, 0.5);
}

TEST(DiskHistory, RecordingSpotsComparesWithTheStoredHistoryThenStoresTheirSizes) {
    TempDir dir;
    const auto path = dir / "disk-history.json";
    DiskHistory::record({{"~/.cache", 1}}, kNow - kDay, path);
    // Given spots instead of a map of sizes, record() answers with the changes, so the stored
    // history has to be loaded to be checked. The cache grew from 1 to 3 GB against yesterday's
    // entry, and today's sizes are stored under the spots' paths.
    auto changes = DiskHistory::record(std::vector{spot("~/.cache", 3), spot("~/.m2/repository", 0.5)}, kNow, path);
    EXPECT_EQ(changes.at("~/.cache"), (DiskHistory::Change{2, kNow - kDay}));
    auto history = DiskHistory::load(path);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1], (DiskHistory::Entry{kNow, {{"~/.cache", 3}, {"~/.m2/repository", 0.5}}}));
}

TEST(DiskHistory, AFileThatDoesNotDecodeReadsEmptyAndIsMovedAsideByTheNextRecording) {
    // Decoding is all or nothing: a good entry followed by a bare 3 makes the whole list
    // unreadable. Sizes must be numbers and the time must be text, so even the right moment given
    // as a number is refused.
    const std::vector<std::string> damaged{
        R"([{"at":"2027-01-15T08:00:00Z"}])",
        R"([{"sizes":{}}])",
        R"([{"at":"2027-01-15T08:00:00Z","sizes":{"a":"1"}}])",
        R"([{"at":1800000000,"sizes":{}}])",
        R"([{"at":"2027-01-15T08:00:00Z","sizes":[]}])",
        R"({"at":"2027-01-15T08:00:00Z","sizes":{}})",
        R"([{"at":"2027-01-15T08:00:00Z","sizes":{}}, 3])",
        "[",
        "",
    };
    for (const auto& content : damaged) {
        TempDir dir;
        const auto path = dir.write("disk-history.json", content);
        EXPECT_TRUE(DiskHistory::load(path).empty()) << content;
        EXPECT_EQ(readFile(path), content) << "reading alone changes nothing";
        auto history = DiskHistory::record({{"a", 1}}, kNow, path);
        EXPECT_EQ(history.size(), 1u) << content;
        EXPECT_EQ(DiskHistory::load(path), history) << content;
        // The damaged content survives unchanged beside the new file, so starting a fresh history
        // doesn't destroy what could still be recovered by hand.
        EXPECT_EQ(readFile(path + ".unreadable"), content) << content;
    }
}

TEST(DiskHistory, UnknownKeysAreIgnoredAndAnEmptyListReads) {
    auto read = DiskHistory::decoded(R"([{"at":"2027-01-15T08:00:00Z","sizes":{"a":1.5},"extra":true}])");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().sizes.at("a"), 1.5);
    // An empty list is a valid history and must differ from a failed decode, which has no value;
    // otherwise a good file would be moved aside.
    EXPECT_EQ(DiskHistory::decoded("[]"), std::vector<DiskHistory::Entry>{});
}

}  // namespace
}  // namespace tolvar
