#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "BindMount.hpp"
#include "ChildProcess.hpp"
#include "PrivateMounts.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "platform/FileIO.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The real helper in a temp home, its output in files there.
class HelperRun : public ::testing::Test {
protected:
    TempDir home;

    // Without a config.json of the test's own, the helper starts with automatic actions off.
    std::unique_ptr<ChildProcess> startHelper(const std::string& outName = "out.txt",
                                              const std::string& errName = "err.txt") {
        if (!fileExists(home / "config.json")) writeQuietConfig(home.path());
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{TOLVAR_BINARY},
            std::map<std::string, std::string>{
                {"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", ""}},
            home / outName, home / errName);
    }
    std::string events() const { return slurp(home / "logs/events.log"); }
    bool logged(const std::string& text) const { return events().find(text) != std::string::npos; }
    static bool logged(const std::string& home, const std::string& text) {
        return slurp(home + "/logs/events.log").find(text) != std::string::npos;
    }
    size_t count(const std::string& text) const {
        std::string all = events();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool waitWatching(const std::function<bool()>& condition, double seconds) const {
        return test::waitWatching(home.path(), condition, seconds);
    }
};

}  // namespace

TEST_F(HelperRun, FirstStartLaysOutTheHomeAndStopsCleanlyOnSigterm) {
    // The helper writes the defaults itself here; it lives only seconds, too short for any
    // automatic action, which all wait minutes for a sustained condition.
    auto helper = std::make_unique<ChildProcess>(
        std::vector<std::string>{TOLVAR_BINARY},
        std::map<std::string, std::string>{{"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", ""}},
        home / "out.txt", home / "err.txt");
    ASSERT_TRUE(waitFor([&] { return logged("Tolvar started"); }, 20)) << slurp(home / "err.txt");

    EXPECT_TRUE(isDirectory(home / "logs"));
    EXPECT_TRUE(isDirectory(home / "commands"));
    EXPECT_EQ(slurp(home / "helper.lock"), std::to_string(helper->pid()) + "\n");
    auto config = Config::decode(slurp(home / "config.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, Config());
    struct stat st {};
    ASSERT_EQ(stat((home / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[info\] Tolvar started$)");
    std::string first = events().substr(0, events().find('\n'));
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    EXPECT_TRUE(
        waitFor([&] { return slurp(home / "out.txt").find("[info] Tolvar started\n") != std::string::npos; }, 5));

    // The first tick writes a readable status record.
    ASSERT_TRUE(waitFor([&] { return Status::load(home / "status.json").has_value(); }, 20));

    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
    EXPECT_TRUE(logged("[info] Tolvar stopping"));
}

TEST_F(HelperRun, OnlyAnotherRunningHelperMakesACopyGiveWay) {
    // A folder it may not write: a read-only bind mount of a folder, in a mount namespace of this
    // test process (its children share it), so root's rights do not get past it.
    TempDir readOnly;
    std::string readOnlyWhyNot;
    std::unique_ptr<BindMount> bind;
    if (auto why = privateMountsWhyNot()) {
        readOnlyWhyNot = *why;
    } else {
        bind = std::make_unique<BindMount>(readOnly.path(), readOnly.path());
        if (!bind->mounted() ||
            ::mount(nullptr, readOnly.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            readOnlyWhyNot = "the folder could not be made read-only";
    }
    home.write("a-file", "not a folder");

    auto first = startHelper();
    ASSERT_TRUE(waitFor([&] { return logged("Tolvar started"); }, 20));
    struct Case {
        std::string name, tolvarHome;
        int status;
        std::string says;
    };
    const std::vector<Case> cases{
        {"another helper", home.path(), 75,
         "Tolvar's helper is already running (pid " + std::to_string(first->pid()) +
             "), so this copy stops. `tolvar help` lists what you can ask it.\n"},
        {"a file", home / "a-file", 73,
         "Tolvar's helper can't use its folder " + home / "a-file" + ": couldn't create " + home / "a-file" +
             ": Not a directory, so it stops.\n"},
        {"a read-only folder", readOnly.path(), 73,
         "Tolvar's helper can't use its folder " + readOnly.path() + ": couldn't open " + readOnly / "helper.lock" +
             ": Read-only file system, so it stops.\n"},
    };
    for (const auto& c : cases) {
        if (c.name == "a read-only folder" && !readOnlyWhyNot.empty()) {
            std::printf("[ skipped  ] %s: %s\n", c.name.c_str(), readOnlyWhyNot.c_str());
            continue;
        }
        const std::string err = home / ("copy-err-" + std::to_string(&c - cases.data()) + ".txt");
        ChildProcess copy({TOLVAR_BINARY},
                          {{"TOLVAR_HOME", c.tolvarHome}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", ""}}, "/dev/null",
                          err);
        EXPECT_EQ(copy.waitExit(patience), c.status) << c.name;
        EXPECT_EQ(slurp(err), c.says) << c.name;
    }
    EXPECT_EQ(count("Tolvar started"), 1u);
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(10), 0);
}

TEST_F(HelperRun, ASettingChangeIsLoggedOnceAndABareTouchIsNot) {
    auto helper = startHelper();
    ASSERT_TRUE(waitFor([&] { return logged("Tolvar started"); }, 20));
    ASSERT_TRUE(waitWatching([&] { return fileExists(home / "status.json"); }, 20));

    auto ticksFrom = [&](int start, int more) {
        return waitWatching(
            [&] {
                auto s = Status::load(home / "status.json");
                return s && s->wakeups.value_or(0) >= start + more;
            },
            30);
    };
    auto ticksNow = [&] { return static_cast<int>(Status::load(home / "status.json")->wakeups.value_or(0)); };

    // Rewritten without a change of content: nothing to tell.
    home.write("config.json", slurp(home / "config.json"), 0600);
    ASSERT_TRUE(ticksFrom(ticksNow(), 2));
    EXPECT_EQ(count("Settings changed"), 0u);

    Config changed;
    changed.alerts.everyMinutes = 45;
    ASSERT_TRUE(changed.save(home / "config.json"));
    ASSERT_TRUE(waitWatching([&] { return logged("Settings changed"); }, 30));
    ASSERT_TRUE(ticksFrom(ticksNow(), 2));
    EXPECT_EQ(count("Settings changed"), 1u);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
}

TEST_F(HelperRun, AnExpiredPauseEndsWithItsEventAndItsFileGoes) {
    home.write("paused-until", std::to_string(static_cast<long long>(Date::now().seconds) + 3));
    auto helper = startHelper();
    ASSERT_TRUE(waitWatching([&] { return logged("The pause is over: automatic actions are back on"); }, 30));
    EXPECT_FALSE(fileExists(home / "paused-until"));
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
}

TEST_F(HelperRun, TolvarLogSendsBothOutputsToAFileInLogs) {
    writeQuietConfig(home.path());
    auto helper = std::make_unique<ChildProcess>(
        std::vector<std::string>{TOLVAR_BINARY},
        std::map<std::string, std::string>{
            {"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_NO_MENU", ""}, {"TOLVAR_LOG", "helper.out"}},
        home / "out.txt", home / "err.txt");
    ASSERT_TRUE(waitFor(
        [&] { return slurp(home / "logs/helper.out").find("[info] Tolvar started\n") != std::string::npos; }, 20));
    EXPECT_EQ(slurp(home / "out.txt"), "");

    // A second copy with a name holding "/" keeps its own output; its refusal lands on its stderr.
    ChildProcess second({TOLVAR_BINARY}, {{"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_LOG", "../x"}},
                        home / "out2.txt", home / "err2.txt");
    EXPECT_EQ(second.waitExit(20), 75);
    EXPECT_NE(slurp(home / "err2.txt").find("Tolvar's helper is already running"), std::string::npos);
    EXPECT_FALSE(fileExists(home / "x"));

    // With a plain name the refusal is appended to that file instead.
    ChildProcess third({TOLVAR_BINARY},
                       {{"TOLVAR_HOME", home.path()}, {"HOME", home.path()}, {"TOLVAR_LOG", "helper.out"}},
                       home / "out3.txt", home / "err3.txt");
    EXPECT_EQ(third.waitExit(20), 75);
    EXPECT_EQ(slurp(home / "err3.txt"), "");
    EXPECT_NE(slurp(home / "logs/helper.out").find("so this copy stops"), std::string::npos);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
}

// Right after a start, on a machine kept busy (a child spinning on one processor), the first
// status names a CPU figure it measured: above 0, or none at all. How busy the machine is
// otherwise does not matter: only a figure of 0 while something spins is wrong.
TEST_F(HelperRun, TheFirstStatusAfterAStartNamesNoCpuFigureItHasNotMeasured) {
    ChildProcess spinner({"/bin/sh", "-c", "while :; do :; done"});
    writeQuietConfig(home.path());
    auto helper = startHelper();
    ASSERT_TRUE(waitFor([&] { return Status::load(home / "status.json").has_value(); }, 20))
        << slurp(home / "err.txt");
    ChildProcess tool({TOLVAR_BINARY, "status"}, {{"TOLVAR_HOME", home.path()}, {"HOME", home.path()}},
                      home / "status.txt", home / "status-err.txt");
    EXPECT_EQ(tool.waitExit(patience), 0) << slurp(home / "status-err.txt");
    const std::string answer = slurp(home / "status.txt");
    std::smatch m;
    if (std::regex_search(answer, m, std::regex(R"(CPU (\d+)%)")))
        EXPECT_GT(std::stoi(m[1]), 0) << answer;
    else
        EXPECT_NE(answer.find("memory"), std::string::npos) << answer;  // an answer, without a CPU figure
    spinner.signal(SIGKILL);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);
}

// Everything the helper makes in its home folder is the user's alone: folders 0700, files 0600,
// from the home folder itself down (one it had to make, under a HOME of the test's own), through
// a start, a disk round, requests and a stop.
TEST_F(HelperRun, EveryFolderAndFileItMakesIsTheUsersAlone) {
    const std::string tolvarHome = home / "config/Tolvar";
    auto helper = std::make_unique<ChildProcess>(
        std::vector<std::string>{TOLVAR_BINARY},
        std::map<std::string, std::string>{{"TOLVAR_HOME", tolvarHome},
                                           {"HOME", home.path()},
                                           {"TOLVAR_NO_MENU", ""},
                                           {"TOLVAR_DISK_DELAY", "0"},
                                           {"TOLVAR_LOG", "helper.out"}},
        home / "out.txt", home / "err.txt");
    ASSERT_TRUE(waitFor([&] { return Status::load(tolvarHome + "/status.json").has_value(); }, 20))
        << slurp(home / "err.txt");
    // The defaults it wrote give way to settings that act on nothing of this machine.
    ASSERT_TRUE(writeFileAtomically(tolvarHome + "/config.json", *quietConfig().encoded(), 0600));
    ASSERT_TRUE(test::waitWatching(tolvarHome, [&] { return logged(tolvarHome, "Settings changed"); }, 20));
    // A disk round (it writes the size cache, the history and the cards), a request and an answer.
    ASSERT_TRUE(test::waitWatching(tolvarHome, [&] { return fileExists(tolvarHome + "/disk-sizes.json"); }, 60));
    ASSERT_TRUE(writeFileAtomically(home / "refresh", "a test", 0600));
    ASSERT_EQ(std::rename((home / "refresh").c_str(), (tolvarHome + "/commands/refresh").c_str()), 0);
    ChildProcess tool({TOLVAR_BINARY, "status"}, {{"TOLVAR_HOME", tolvarHome}, {"HOME", home.path()}});
    (void)tool.waitExit(patience);
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(10), 0);

    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "config")) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        const unsigned mode = st.st_mode & 07777;
        const std::string path = entry.path().string();
        if (path == tolvarHome + "/watching") continue;  // the dashboard's flag, touched by this test
        made.push_back(path);
        if (S_ISDIR(st.st_mode))
            EXPECT_EQ(mode, 0700u) << path;
        else
            EXPECT_EQ(mode, 0600u) << path;
    }
    EXPECT_GT(made.size(), 8u);
    EXPECT_EQ(modeOf(tolvarHome), 0700u);
}
