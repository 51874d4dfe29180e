/*
 * Drives the helper's hang checks with a fake process table, a clock the test moves and a probe
 * whose answers the test sets, then reads the events and the status record. A tick is one check:
 * checks 1, 4, 7 and so on ask every app, those between ask only the apps under watch. An app has
 * to answer once before its silence counts, so a test that wants a hang ticks once with the app
 * answering first. The helper is made on first use, so settings go into the fixture before the
 * first tick.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "HelperInProcess.hpp"
#include "foundation/Paths.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// Pids far above any the machine hands out; only the recording seam acts on them.
constexpr pid_t appPid = 4'190'101;
constexpr pid_t busyPid = 4'190'102;
constexpr pid_t neverPid = 4'190'103;

const std::string tail =
    " Give it a minute; if it doesn't come back, force quit it from Tolvar (unsaved work in it is lost).";

// The helper in-process with an app whose answers the test decides.
class Hangs : public HelperInProcess {
protected:
    std::map<std::int32_t, bool> answering;  // missing: answers
    std::vector<std::int32_t> probed;

    void SetUp() override {
        config.freeze.watchHangs = true;
        config.freeze.hangSeconds = 10;
        FakeProcess app = proc("Slack", 2);
        app.path = "/Applications/Slack.app/Contents/MacOS/Slack";
        processes->add(appPid, app);
        machine.answers = [this](std::int32_t pid, double) {
            probed.push_back(pid);
            auto it = answering.find(pid);
            return it == answering.end() || it->second;
        };
    }

    // One tick `seconds` after the last, the app using `cpu` % meanwhile.
    void tick(double seconds = 10, double cpu = 30) {
        // The first tick finds no helper yet and adds nothing: its reading is the starting point.
        // From the second on, the use has to be added before the tick that reads the counter, or
        // the percentage in the event comes out wrong.
        if (helper) processes->table[appPid].cpuTicks += FakeTable::ticksFor(cpu, seconds);
        advance(seconds);
        h().tick();
    }

    // Answers at the first check, then stops answering and is checked until it is reported.
    void hangAfterAnswering(double cpu = 30) {
        tick(10, cpu);  // check 1: every app, it answers
        answering[appPid] = false;
        // With 10 s ticks these are checks 2 to 5. Checks 2 and 3 don't ask the app, check 4 gets
        // no answer and puts it under watch, and check 5, 10 s later, reaches hangSeconds.
        for (int i = 0; i < 4; ++i) tick(10, cpu);  // check 4 finds it stuck, check 5 reports it
    }
};

}  // namespace

TEST_F(Hangs, AnAppThatStopsAnsweringIsReportedOnceAndAgainWhenItAnswers) {
    hangAfterAnswering();
    auto hung = events("isn't responding");
    ASSERT_EQ(hung.size(), 1u);
    EXPECT_EQ(hung[0],
              "Slack isn't responding (10 s). It's using 2.0 GB and 30% CPU. It's waiting on something "
              "(disk, network or another program)." +
                  tail);
    EXPECT_EQ(h().status().hangWatch, HangWatch::on);
    ASSERT_EQ(h().status().hung.size(), 1u);
    EXPECT_EQ(h().status().hung[0].program.pid, appPid);
    EXPECT_EQ(h().status().hung[0].program.name, "Slack");
    EXPECT_EQ(h().status().hung[0].seconds, 10);

    tick();  // still stuck: not told again, measured longer
    EXPECT_EQ(events("isn't responding").size(), 1u);
    EXPECT_EQ(h().status().hung[0].seconds, 20);

    answering[appPid] = true;
    tick();
    EXPECT_EQ(events("Slack is responding again").size(), 1u);
    EXPECT_TRUE(h().status().hung.empty());
}

TEST_F(Hangs, OnlyEveryThirdCheckAsksEveryAppAndTheOthersTheAppsUnderWatch) {
    tick();
    answering[appPid] = false;
    tick();
    tick();
    EXPECT_EQ(probed, (std::vector<std::int32_t>{appPid})) << "checks 2 and 3 ask only apps under watch";
    tick();
    tick();
    // One probe at check 1, none at checks 2 and 3, one at check 4 and one at check 5, where the
    // silent app is now under watch: 3 in all.
    EXPECT_EQ(probed.size(), 3u);
}

TEST_F(Hangs, AnAppThatNeverAnsweredIsNeverReported) {
    answering[appPid] = false;
    // Twelve checks hold four that ask every app (1, 4, 7, 10), so the silence is met repeatedly
    // and still isn't a hang without a first answer.
    for (int i = 0; i < 12; ++i) tick();
    EXPECT_TRUE(events("isn't responding").empty());
    EXPECT_TRUE(h().status().hung.empty());
}

TEST_F(Hangs, TheCauseFollowsMemoryAndTheAppsOwnCPU) {
    struct Case {
        const char* what;
        double cpu;
        MemoryPressure pressure;
        std::string cause;
    } cases[] = {
        {"busy", 95, MemoryPressure::normal, "It's busy (95% CPU), probably working through something big."},
        {"waiting", 30, MemoryPressure::normal, "It's waiting on something (disk, network or another program)."},
        {"memory", 30, MemoryPressure::warning, "Memory is running out, which stalls apps."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new helper starts its checks at 1 again, so the app must answer once more before it
        // can hang; a leftover false in answering would keep it from being reported.
        helper.reset();
        answering.clear();
        system->pressure = c.pressure;
        hangAfterAnswering(c.cpu);
        auto hung = events("isn't responding");
        ASSERT_EQ(hung.size(), 1u);
        EXPECT_NE(hung[0].find(c.cause + tail), std::string::npos) << hung[0];
    }
}

TEST_F(Hangs, OtherBusyProgramsMakeRoomUnlessNeverToBeSlowed) {
    processes->add(busyPid, proc("bigbuild", 1));
    processes->add(neverPid, proc("cloudflared", 1));
    for (pid_t pid : {busyPid, neverPid}) processes->table[pid].cpuTicks = 0;
    tick(10);
    answering[appPid] = false;
    for (int i = 0; i < 4; ++i) {
        for (pid_t pid : {busyPid, neverPid}) processes->table[pid].cpuTicks += FakeTable::ticksFor(60, 10);
        tick(10);
    }
    auto hung = events("isn't responding");
    ASSERT_EQ(hung.size(), 1u);
    EXPECT_NE(hung[0].find(" Tolvar slowed down bigbuild to give it room." + tail), std::string::npos) << hung[0];
    EXPECT_EQ(control->pidsOf(RecordingProcessControl::Act::Kind::backgroundOn), (std::vector<pid_t>{busyPid}));
    ASSERT_EQ(h().status().slowedNow.size(), 1u);
    EXPECT_EQ(h().status().slowedNow[0].pid, busyPid);
}

TEST_F(Hangs, WithTheWatchOffNothingIsAskedAndTheListEmpties) {
    hangAfterAnswering();
    ASSERT_EQ(h().status().hung.size(), 1u);
    config.freeze.watchHangs = false;
    ASSERT_TRUE(config.save(Paths::config()).ok());
    // The settings are read again when the file's date changes.
    timespec later[2] = {{0, UTIME_OMIT}, {1'900'000'000, 0}};
    // Only the modification time is set, to a value far past the save just made; a rewrite soon
    // after the last one could otherwise show the same date.
    ASSERT_EQ(::utimensat(AT_FDCWD, Paths::config().c_str(), later, 0), 0);
    probed.clear();
    tick();
    EXPECT_EQ(h().status().hangWatch, HangWatch::off);
    EXPECT_TRUE(h().status().hung.empty());
    EXPECT_TRUE(probed.empty());
}
