// `tolvar connections`: what it prints for the settings and the logs in a fresh temp home.
#include <gtest/gtest.h>

#include "LocalTime.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "cli/CommandLine.hpp"
#include "cli/Connections.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "services/ConnectionLog.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The opening line with offline mode off and GitHub lookups on, which is also what a home without
// a config file gives.
const std::string online =
    "Tolvar sends nothing about you or this computer. It connects only for PR names from GitHub (gh) and checks "
    "from outside that you add.\n";
const std::string offlineLine = "Offline mode is on: Tolvar makes no connections on its own.\n";

// Runs the command inside the test's process and collects what it prints in two strings, with the
// home folder and the time zone pinned.
class Connections : public ::testing::Test {
protected:
    TempHome home;
    // Declared after `home`, whose path it needs: members are built in the order they are
    // declared.
    ScopedEnv userHome{"HOME", home.path()};
    Zone zone{"UTC0"};
    std::string out, err;

    // Output is appended, so a test that runs the command more than once has to clear `out` in
    // between.
    int run() {
        ToolOutput io{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }, {}};
        return runCommandLineTool({"connections"}, io);
    }
    void settings(bool offline, bool github) {
        // The folders have to exist before the config file can be saved into them.
        Paths::ensure();
        Config config;
        config.privacy.offline = offline;
        config.privacy.githubLookups = github;
        ASSERT_TRUE(config.save(Paths::config()).ok());
    }
};

TEST_F(Connections, AFreshHomeSaysThereAreNoneYet) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out, online + "\nNo connections yet.\n");
    EXPECT_EQ(err, "");
}

TEST_F(Connections, TheFirstLineFollowsThePrivacySettings) {
    struct Case {
        bool offline, github;
        std::string first;
    };
    // Offline mode decides first: with it on, the GitHub setting makes no difference to the line.
    const std::vector<Case> cases{
        {true, true, offlineLine},
        {true, false, offlineLine},
        {false, false,
         "Tolvar sends nothing about you or this computer. It connects only for checks from outside that you add.\n"},
        {false, true, online},
    };
    for (const auto& c : cases) {
        settings(c.offline, c.github);
        out.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(out, c.first + "\nNo connections yet.\n") << c.offline << c.github;
    }
}

TEST_F(Connections, RowsAreCutAndPaddedIntoTheirColumns) {
    const Date last = *parseISODate("2026-01-05T09:03:00Z");
    ConnectionLog helper(Paths::connections("helper", Paths::home()));
    // The address column holds 20 characters, so this name is cut to "a-very-long-host-nam".
    helper.note("a-very-long-host-name-x.example", "Check from outside: Shop", last);  // 31 characters
    // Thirty days before 5 January is 6 December, at the same time of day.
    helper.note("box", "Health check: Web", last - 86400 * 30);
    // Four repeats on top of the first note make the 5 in the Times column.
    for (int i = 0; i < 4; ++i) helper.note("box", "Health check: Web", last - 86400 * 30);
    helper.flush(last);  // repeats reach the file at the latest when the log is flushed
    // The app keeps a log of its own, and its row is not added to the helper's, though address and
    // reason are the same.
    ConnectionLog app(Paths::connections("app", Paths::home()));
    app.note("box", "Health check: Web", last - 86400 * 30);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out,
              online +
                  "\nLast            Times  Address               Why\n"
                  "5 Jan 09:03         1  a-very-long-host-nam  Check from outside: Shop\n"
                  "6 Dec 09:03         5  box                   Health check: Web\n"
                  "6 Dec 09:03         1  box                   Health check: Web\n"
                  "\nKept in ~/logs/connections-*.json. Checks of servers on this computer aren't listed: they never "
                  "leave it.\n");
}

TEST_F(Connections, AHugeCountWidensItsOwnRowOnly) {
    // 1.7e9 seconds after 1970 is 14 November 2023, 22:13 UTC. The count has six digits in a
    // column of five, so the rest of the row moves one place to the right.
    Connection row{"box", "Update check", 123456, Date{1.7e9}, Date{1.7e9}};
    EXPECT_EQ(connectionRow(row), "14 Nov 22:13    123456  box                   Update check");
}

}  // namespace
