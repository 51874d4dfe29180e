#include <gtest/gtest.h>
#include <signal.h>
#include <utime.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using namespace tolvar::test;

// A program that keeps the machine busy is slowed with the alert that says so, and put back when
// calming no longer holds it.
TEST(Calming, ABusyChildIsSlowedAndPutBack) {
    TempDir home;
    Config config;
    config.calm.cpuPercent = 1;         // the machine counts as busy at once
    config.calm.afterMinutes = 0;
    config.calm.programCPUPercent = 50;  // `yes` takes a whole core
    config.calm.maxPrograms = 2;
    ASSERT_TRUE(config.save(home / "config.json"));

    ChildProcess busy({"/usr/bin/yes"});
    ChildProcess helper({TOLVAR_BINARY}, {{"TOLVAR_HOME", home.path()}, {"TOLVAR_NO_MENU", "1"}}, home / "out.txt",
                        home / "err.txt");
    auto events = [&] { return slurp(home / "logs/events.log"); };
    auto touchWatching = [&] {
        std::ofstream(home / "watching", std::ios::app).close();
        utime((home / "watching").c_str(), nullptr);
    };
    const std::string slowed = "yes was using ";
    ASSERT_TRUE(waitFor(
        [&] {
            touchWatching();
            return events().find(slowed) != std::string::npos;
        },
        90))
        << events();
    std::string all = events();
    std::string line = all.substr(all.find(slowed));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("% CPU while the Mac "), std::string::npos) << line;
    EXPECT_NE(line.find(". Moved it to background priority to cool down; it keeps working, just slower."),
              std::string::npos)
        << line;
    EXPECT_NE(all.find("[alert] yes was using"), std::string::npos);
    EXPECT_EQ(niceOf(busy.pid()), 19);

    config.calm.enabled = false;
    ASSERT_TRUE(config.save(home / "config.json"));
    ASSERT_TRUE(waitFor(
        [&] {
            touchWatching();
            return events().find("put yes back to normal priority") != std::string::npos;
        },
        90))
        << events();
    EXPECT_EQ(niceOf(busy.pid()), 0);
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.waitExit(10), 0);
}
