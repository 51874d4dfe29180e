#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A user of the test's own: the helper runs as it, so with the machine counting as busy at once
// it can only ever slow the test's own busy child, whatever else runs beside the test.
constexpr const char* testUser = "54321";

std::vector<std::string> asTestUser(std::vector<std::string> argv, bool mayRenice = false) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", std::string("--reuid=") + testUser,
                                     std::string("--regid=") + testUser, "--clear-groups"};
    // The right to put a program back to normal priority, which the helper needs before it slows
    // anything; it still acts only on its own user's programs.
    if (mayRenice) wrapped.insert(wrapped.end(), {"--inh-caps=+sys_nice", "--ambient-caps=+sys_nice"});
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace

// A program that keeps the machine busy is slowed with the alert that says so, and put back when
// calming no longer holds it.
TEST(Calming, ABusyChildIsSlowedAndPutBack) {
    if (geteuid() != 0 || !isExecutableFile("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the helper as a user of the test's own";
    TempDir home;
    Config config = quietConfig();
    config.calm.enabled = true;
    config.calm.cpuPercent = 1;         // the machine counts as busy at once
    config.calm.afterMinutes = 0;
    config.calm.programCPUPercent = 50;  // `yes` takes a whole core
    config.calm.maxPrograms = 2;
    ASSERT_TRUE(config.save(home / "config.json"));
    // The helper's own copy of the program, in a folder its user may enter.
    ASSERT_EQ(sh("cp '" + std::string(TOLVAR_BINARY) + "' '" + home / "tolvar" + "' && chown -R " + testUser + ":" +
                 testUser + " '" + home.path() + "'"),
              0);

    ChildProcess busy(asTestUser({"/usr/bin/yes"}));
    ChildProcess helper(asTestUser({home / "tolvar"}, true), {{"TOLVAR_HOME", home.path()}, {"TOLVAR_NO_MENU", "1"}},
                        home / "out.txt", home / "err.txt");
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
    ASSERT_EQ(sh(std::string("chown ") + testUser + ":" + testUser + " '" + home / "config.json" + "'"), 0);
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
