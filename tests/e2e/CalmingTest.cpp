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
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A user of the test's own: the helper runs as it, so with the machine counting as busy at once
// it can only ever slow the test's own busy child, whatever else runs beside the test.
constexpr const char* testUser = "54321";

std::vector<std::string> asTestUser(std::vector<std::string> argv, bool mayRenice = false,
                                    const std::string& user = testUser) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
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
    config.calm.cpuPercent = 1;  // the machine counts as busy at once
    config.calm.afterMinutes = 0;
    config.calm.programCPUPercent = 5;  // `yes` takes what a loaded machine leaves it, still more than that
    config.calm.maxPrograms = 2;
    ASSERT_TRUE(config.save(home / "config.json"));
    // The helper's own copy of the program, in a folder its user may enter.
    ASSERT_EQ(sh("cp '" + std::string(TOLVAR_BINARY) + "' '" + home / "tolvar" + "' && chown -R " + testUser + ":" +
                 testUser + " '" + home.path() + "'"),
              0);

    ChildProcess busy(asTestUser({"/usr/bin/yes"}));
    ChildProcess helper(asTestUser({home / "tolvar"}, true),
                        {{"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", "1"}},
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
    EXPECT_NE(line.find("% CPU while the computer "), std::string::npos) << line;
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

namespace {

// The helper of a temp home run as the test's own user, with the right to put programs back,
// and the command-line tool asked as that same user: neither can act on any other program.
class AsTestUser : public ::testing::Test {
protected:
    // Another user than the test above, which may run at the same time with busy children of its own.
    std::string user = "54323";

    TempDir home;
    std::unique_ptr<ChildProcess> helper;

    void SetUp() override {
        if (geteuid() != 0 || !isExecutableFile("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs root and setpriv to run the helper as a user of the test's own";
        ASSERT_TRUE(quietConfig().save(home / "config.json"));
        ASSERT_EQ(sh("cp '" + std::string(TOLVAR_BINARY) + "' '" + home / "tolvar" + "' && chown -R " + user + ":" +
                     user + " '" + home.path() + "'"),
                  0);
        helper = std::make_unique<ChildProcess>(asTestUser({home / "tolvar"}, true, user), env(), home / "out.txt",
                                                home / "err.txt");
        ASSERT_TRUE(waitFor([&] { return fileExists(home / "status.json"); }, 30)) << slurp(home / "err.txt");
    }
    void TearDown() override {
        if (!helper) return;
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->waitExit(10), 0);
    }

    std::map<std::string, std::string> env() const {
        return {{"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", "1"}};
    }
    // What `tolvar <command>` prints.
    std::string tool(const std::string& command) {
        ::unlink((home / "answer.txt").c_str());  // the child's output is added to the file
        ChildProcess cli(asTestUser({home / "tolvar", command}, false, user), env(), home / "answer.txt");
        EXPECT_EQ(cli.waitExit(30), 0);
        std::string answer = slurp(home / "answer.txt");
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }
};

}  // namespace

TEST_F(AsTestUser, CoolWithNothingBusyPrintsTheHelpersOwnAnswer) {
    std::string answer = tool("cool");
    EXPECT_TRUE(answer.starts_with("Nothing is busy enough to slow down. CPU is at ")) << answer;
    EXPECT_TRUE(answer.ends_with(", and the computer is cool.") || answer.ends_with(", and the computer is hot."))
        << answer;
}

namespace {
// A user of its own again: the busy child must not be seen by the other tests' helpers.
class AsBusyTestUser : public AsTestUser {
protected:
    AsBusyTestUser() { user = "54324"; }
};
}  // namespace

TEST_F(AsBusyTestUser, CoolSlowsABusyChildAndShowsItAsSlowed) {
    // Several busy threads, so that it stands among the busiest even while other programs
    // keep every core busy.
    ChildProcess busy(asTestUser({"/usr/bin/xz", "-T8", "-0", "-c", "/dev/zero"}, false, user), {}, "/dev/null");
    std::string answer;
    // The busy child shows in the busiest list once a reading has measured it; with the dashboard
    // flag fresh the helper reads every few seconds.
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            answer = tool("cool");
            if (answer.starts_with("Slowed down ")) return true;
            sleep(1);  // asked again once a later reading may have measured it
            return false;
        },
        90))
        << answer;
    EXPECT_TRUE(answer.starts_with("Slowed down xz (")) << answer;
    EXPECT_TRUE(answer.ends_with(". They keep working, just slower, and go back to normal once the computer is calm."))
        << answer;
    EXPECT_EQ(niceOf(busy.pid()), 19);
    std::optional<Status> record;
    ASSERT_TRUE(waitFor(
        [&] {
            record = Status::load(home / "status.json");
            return record && !record->slowedNow.empty();
        },
        10));
    ASSERT_EQ(record->slowedNow.size(), 1u);
    EXPECT_EQ(record->slowedNow.front().pid, busy.pid());
}

TEST_F(AsTestUser, FreeWithNothingToFreePrintsTheHelpersOwnAnswer) {
    std::string answer = tool("free");
    EXPECT_TRUE(answer.starts_with("Tolvar has already done all it safely can.")) << answer;
    EXPECT_NE(answer.find(" Memory pressure is "), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(" GB.")) << answer;
}
