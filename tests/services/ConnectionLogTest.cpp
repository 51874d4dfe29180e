/*
 * Exercises a log that keeps one row per host and reason, with a count and the first and last
 * time. Notes change the rows in memory at once, but repeats reach the file only now and then, so
 * the tests read the file's bytes to see what was saved and all() to see what is known. Times are
 * passed in with each call, which lets ten minutes pass without waiting.
 */
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "services/ConnectionLog.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

const Date t0{1.7e9};

class Log : public ::testing::Test {
protected:
    // Must stay above file: members are initialised in order, and file asks Paths::home() for its
    // folder, which has to come after the temporary home is set up.
    TempHome home;
    std::string file = Paths::connections("helper", Paths::home());
    std::optional<Date> written() { return lastModified(file); }
    std::string bytes() { return readFile(file).value_or(""); }
};

TEST_F(Log, HostsAreLowerCasedAndOneRowIsKeptPerHostAndReason) {
    ConnectionLog log(file);
    log.note("Buildbox", "Health check: Web", t0);
    log.note("buildbox", "Health check: Web", t0 + 5);
    log.note("buildbox", "Check from outside: Web", t0 + 6);
    log.note("", "Health check: Web", t0 + 7);
    auto rows = log.all();
    ASSERT_EQ(rows.size(), 2u);
    // The newest last time comes first, so the later reason leads. The note with an empty host
    // leaves no row.
    EXPECT_EQ(rows[0], (Connection{"buildbox", "Check from outside: Web", 1, t0 + 6, t0 + 6}));
    EXPECT_EQ(rows[1], (Connection{"buildbox", "Health check: Web", 2, t0, t0 + 5}));
}

TEST_F(Log, ANewPairIsSavedAtOnceARepeatOnlyAfterTenMinutes) {
    ConnectionLog log(file);
    log.note("buildbox", "Health check: Web", t0);
    EXPECT_NE(bytes().find("\"count\": 1"), std::string::npos);
    // This repeat makes the count 2 in memory only. At t0 + 600 the ten minutes are up and the
    // file jumps from 1 to 3; the fourth note waits again until flush writes it.
    log.note("buildbox", "Health check: Web", t0 + 10);
    EXPECT_NE(bytes().find("\"count\": 1"), std::string::npos);  // not written
    log.note("buildbox", "Health check: Web", t0 + 600);
    EXPECT_NE(bytes().find("\"count\": 3"), std::string::npos);
    log.note("buildbox", "Health check: Web", t0 + 610);
    log.flush(t0 + 611);
    EXPECT_NE(bytes().find("\"count\": 4"), std::string::npos);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(Log, TheFileIsSortedPrettyWithSortedKeysAndSlashesAsTheyAre) {
    ConnectionLog log(file);
    // beta and alpha share a time, so they are ordered by host, behind the later gamma.
    log.note("beta", "Health check: a/b", t0);
    log.note("alpha", "Health check: a/b", t0);
    log.note("gamma", "Health check: a/b", t0 + 1);
    const std::string want = R"([
  {
    "count": 1,
    "first": "2023-11-14T22:13:21Z",
    "host": "gamma",
    "last": "2023-11-14T22:13:21Z",
    "why": "Health check: a/b"
  },
  {
    "count": 1,
    "first": "2023-11-14T22:13:20Z",
    "host": "alpha",
    "last": "2023-11-14T22:13:20Z",
    "why": "Health check: a/b"
  },
  {
    "count": 1,
    "first": "2023-11-14T22:13:20Z",
    "host": "beta",
    "last": "2023-11-14T22:13:20Z",
    "why": "Health check: a/b"
  }
]
)";
    EXPECT_EQ(bytes(), want);
    ConnectionLog again(file);
    EXPECT_EQ(again.all(), log.all());
}

TEST_F(Log, AfterTwoHundredAndOnePairsTheOldestIsGone) {
    ConnectionLog log(file);
    // i runs from 0 to 200, which makes 201 pairs. host0 has the oldest time and is dropped.
    for (int i = 0; i <= 200; ++i) log.note("host" + std::to_string(i), "Health check: Web", t0 + i);
    auto rows = ConnectionLog(file).all();
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.back().host, "host1");
    EXPECT_EQ(rows.front().host, "host200");
}

TEST_F(Log, FilesLoadTheFirstOfTwinRowsAndNothingWhenARowLacksAKey) {
    const std::string row1 =
        R"({"count":3,"first":"2024-01-01T00:00:00Z","host":"a","last":"2024-01-02T00:00:00Z","why":"w"})";
    const std::string row2 =
        R"({"count":9,"first":"2024-01-01T00:00:00Z","host":"a","last":"2024-01-03T00:00:00Z","why":"w"})";
    struct Case {
        std::string bytes;
        std::vector<std::int64_t> counts;
    };
    // The first twin wins even though the second has a higher count and a later date. A row with a
    // missing key or an unreadable date gives no rows.
    const std::vector<Case> cases{
        {"[" + row1 + "," + row2 + "]", {3}},
        {R"([{"first":"2024-01-01T00:00:00Z","host":"a","last":"2024-01-02T00:00:00Z","why":"w"}])", {}},
        {"not json", {}},
        {"{}", {}},
        {R"([{"count":1,"first":"yesterday","host":"a","last":"2024-01-02T00:00:00Z","why":"w"}])", {}},
    };
    for (const auto& c : cases) {
        home.write("logs/connections-helper.json", c.bytes);
        std::vector<std::int64_t> counts;
        for (const auto& row : ConnectionLog(file).all()) counts.push_back(row.count);
        EXPECT_EQ(counts, c.counts) << c.bytes;
    }
}

TEST_F(Log, ReadAllJoinsBothFilesWithoutMerging) {
    ConnectionLog app(Paths::connections("app", Paths::home()));
    app.note("buildbox", "Update check", t0);
    EXPECT_EQ(ConnectionLog::readAll(Paths::home()).size(), 1u);
    ConnectionLog helper(file);
    helper.note("buildbox", "Update check", t0);
    helper.note("alpha", "Update check", t0 + 1);
    auto rows = ConnectionLog::readAll(Paths::home());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].host, "alpha");
    EXPECT_EQ(rows[1], rows[2]);
}

TEST_F(Log, AProcessOfAnotherNameKeepsNoFile) {
    EXPECT_EQ(ConnectionLog::ownerFor("tolvard"), "helper");
    EXPECT_EQ(ConnectionLog::ownerFor("Tolvar"), "app");
    EXPECT_EQ(ConnectionLog::ownerFor("tolvar"), std::nullopt);
    EXPECT_EQ(ConnectionLog::ownerFor("ConnectionLogTest"), std::nullopt);
    // With no owner there is no path: rows live in memory, and even a flush long after the ten
    // minutes writes nothing.
    ConnectionLog memoryOnly(std::nullopt);
    memoryOnly.note("buildbox", "Update check", t0);
    memoryOnly.flush(t0 + 1000);
    EXPECT_EQ(memoryOnly.all().size(), 1u);
    EXPECT_FALSE(fileExists(Paths::logs() + "/connections-helper.json"));
    EXPECT_FALSE(fileExists(Paths::logs() + "/connections-app.json"));
}

TEST_F(Log, AFailedSaveLeavesTheLogToTryAgain) {
    home.write("logs/connections-helper.json/blocker", "");  // a folder where the file goes
    ConnectionLog log(file);
    log.note("buildbox", "Update check", t0);
    sh("rm -rf '" + file + "'");
    // Only a second has passed, so this write shows that a failed save stays pending instead of
    // counting as done and starting the ten-minute wait.
    log.flush(t0 + 1);
    EXPECT_NE(bytes().find("buildbox"), std::string::npos);
}

}  // namespace
