/*
 * Runs a helper inside the test's process against a fake process table, fake system readings and a
 * recording process control, and checks when it slows programs and when it puts them back. A test
 * fills the shared fakes and settings, calls make(), then lets rounds of readings pass or hands
 * the helper a command. The result is looked at from several sides: the acts the control recorded,
 * the events, the helper's status and the list saved in slowed.json.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "HelperInProcess.hpp"
#include "RecordingProcessControl.hpp"
#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "sampling/SlowedStore.hpp"
#include "status/Answers.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Kind = RecordingProcessControl::Act::Kind;

namespace {

const std::string cannotRestore = "Tolvar can't put a slowed program back (a test's reason).";

class Calming : public HelperInProcess {
protected:
    void SetUp() override {
        config = Config{};  // every setting as it comes
        system->cpuPercent = 0;
        // With no minutes of load to wait out, a couple of rounds are enough for a busy program to
        // be slowed.
        config.calm.afterMinutes = 0;
    }

    // Readings until the busy programs show in the top-CPU list.
    void busyFor(int rounds) {
        for (int i = 0; i < rounds; ++i) round();
    }

    // What the helper itself shows as slowed; compare savedPids(), which reads the same from disk.
    std::vector<pid_t> calmedPids() const {
        std::vector<pid_t> pids;
        for (const auto& p : helper->status().calmed) pids.push_back(p.pid);
        return pids;
    }
    std::string slowedFile() const { return Paths::home() + "/slowed.json"; }
    // Reads the file afresh on each call, so it shows what a helper started later would find,
    // whatever the running one holds in memory.
    std::vector<pid_t> savedPids() const {
        std::vector<pid_t> pids;
        for (const auto& s : SlowedStore::load(slowedFile())) pids.push_back(s.process.pid);
        return pids;
    }
};

}  // namespace

TEST_F(Calming, ABusyProgramIsSlowedWhileTheMachineIsBusyAndPutBackOnceItIsCalm) {
    processes->add(100, "yes", 100);
    processes->add(101, "sleep", 0);
    system->cpuPercent = 95;
    make();
    busyFor(2);
    // The whole list is compared, so this also shows that the idle sleep was left alone and that
    // yes was not slowed a second time in the next round.
    EXPECT_EQ(control->pidsOf(Kind::backgroundOn), std::vector<pid_t>{100});
    EXPECT_EQ(
        lastText(Event::Level::alert),
        "yes was using 100% CPU while the computer was busy. Moved it to background priority to cool down; it keeps "
        "working, just slower.");
    EXPECT_EQ(calmedPids(), std::vector<pid_t>{100});
    EXPECT_EQ(savedPids(), std::vector<pid_t>{100}) << "remembered on disk while it is slowed";

    // Counted from the first cool reading, the second round comes at 60 seconds and the third at
    // 121, just past the two minutes the computer has to stay calm.
    system->cpuPercent = 10;
    round(60);
    round(60);
    EXPECT_TRUE(control->pidsOf(Kind::backgroundOff).empty()) << "not yet cool for two minutes";
    round(61);
    EXPECT_EQ(control->pidsOf(Kind::backgroundOff), std::vector<pid_t>{100});
    EXPECT_EQ(lastText(Event::Level::info), "The computer is calm again; put yes back to normal priority");
    EXPECT_TRUE(calmedPids().empty());
    EXPECT_TRUE(savedPids().empty());
    // The file stays when the last program is put back; it then holds an empty list.
    EXPECT_TRUE(fileExists(slowedFile()));
}

TEST_F(Calming, OnlyTheUsersOwnProgramsAreSlowedOnTheHelpersOwn) {
    // With a single place to give, the busier backup (300 against 100) would keep yes from being
    // slowed if it were counted before its owner is checked.
    config.calm.maxPrograms = 1;
    processes->add(200, "backup", 300);  // busier, but another user's
    processes->add(100, "yes", 100);
    control->refuse[200] = "it belongs to another user";
    system->cpuPercent = 95;
    make();
    busyFor(3);
    EXPECT_EQ(control->pidsOf(Kind::backgroundOn), std::vector<pid_t>{100})
        << "another user's program neither is acted on nor takes the user's program's place";
    EXPECT_EQ(calmedPids(), std::vector<pid_t>{100});
}

TEST_F(Calming, NothingIsSlowedOnTheHelpersOwnWithoutTheRightToPutItBack) {
    // The control now gives a reason why slowing could not be undone; a helper that slowed a
    // program then would leave it slow for good.
    control->cannotRestore = cannotRestore;
    processes->add(100, "yes", 100);
    system->cpuPercent = 95;
    make();
    busyFor(3);
    EXPECT_TRUE(control->pidsOf(Kind::backgroundOn).empty());
    EXPECT_TRUE(calmedPids().empty());
    // A request by hand meets the same check, and here the person is told the reason in a warning.
    helper->handle(Command::calm(100));
    EXPECT_EQ(lastText(Event::Level::warning), "Couldn't slow down yes: " + cannotRestore);
    EXPECT_TRUE(control->pidsOf(Kind::backgroundOn).empty());
}

TEST_F(Calming, ACalmRequestActsOnlyOnTheUsersOwnPrograms) {
    // Both programs use no CPU: a request by hand does not depend on how busy the program or the
    // machine is.
    processes->add(100, "yes", 0);
    processes->add(200, "backup", 0);
    control->refuse[200] = "it belongs to another user";
    make();
    helper->handle(Command::calm(200));
    EXPECT_EQ(lastText(Event::Level::warning), "Couldn't slow down backup: it belongs to another user");
    EXPECT_TRUE(calmedPids().empty());
    // The status and the control are checked apart, since a refused act must leave no trace in
    // either.
    EXPECT_TRUE(control->slowed().empty());

    helper->handle(Command::calm(100));
    EXPECT_EQ(lastText(Event::Level::info), "Slowed down yes (background priority)");
    EXPECT_EQ(calmedPids(), std::vector<pid_t>{100});
    // A program slowed by request is saved to disk just like one the helper chose itself, so it
    // can be put back after a crash too.
    EXPECT_EQ(savedPids(), std::vector<pid_t>{100});
}

TEST_F(Calming, UncalmPutsBackOnlyWhatTolvarSlowed) {
    processes->add(100, "yes", 0);
    processes->add(101, "editor", 0);
    processes->add(102, "make", 0);
    make();

    helper->handle(Command::uncalm(101));  // never slowed by Tolvar
    EXPECT_EQ(lastText(Event::Level::info), "Left editor as it is: Tolvar didn't slow it down");
    EXPECT_TRUE(control->slowed().empty());

    helper->handle(Command::calm(100));
    helper->handle(Command::uncalm(100));
    EXPECT_EQ(lastText(Event::Level::info), "Put yes back to normal priority");
    // This list holds what was asked of the control, not what changed: 101 is in it from the first
    // request, although that program was left as it was.
    EXPECT_EQ(control->pidsOf(Kind::backgroundOff), (std::vector<pid_t>{101, 100}));
    EXPECT_TRUE(calmedPids().empty());

    // The slowed program ended and another one took its pid: that one is not touched.
    helper->handle(Command::calm(102));
    // A process is known by its pid together with its start, so a new start under pid 102 makes it
    // another process.
    control->starts[102] = 5000;
    helper->handle(Command::uncalm(102));
    EXPECT_EQ(lastText(Event::Level::info), "Left make as it is: it has ended");
    EXPECT_TRUE(control->slowed().empty());
    // The ended program also has to leave the status and the file, or it would be listed as slowed
    // for ever.
    EXPECT_TRUE(calmedPids().empty());
    EXPECT_TRUE(savedPids().empty());
}

TEST_F(Calming, CoolingNowAnswersWithWhatItDidOrWhyItCouldNot) {
    struct Case {
        const char* what;
        std::optional<std::string> cannotRestore;
        std::map<pid_t, std::string> refuse;
        double busiestCPU;  // of the two busy programs, the second at 80 % of it
        std::string answer;
        std::vector<pid_t> slowed;
    } cases[] = {
        {"slows the busy programs",
         std::nullopt,
         {},
         100,
         "Slowed down yes (100%), cc1plus (80%). They keep working, just slower, and go back to normal once the "
         "computer "
         "is calm.",
         {100, 101}},
        {"nothing is busy enough",
         std::nullopt,
         {},
         25,
         "Nothing is busy enough to slow down. CPU is at 95%, and the computer is cool.",
         {}},
        {"without the right to put programs back, says so",
         cannotRestore,
         {},
         100,
         "Couldn't slow down busy programs: " + cannotRestore,
         {}},
        {"another user's and ended programs are no candidates",
         std::nullopt,
         {{100, "it belongs to another user"}, {101, "it has ended"}},
         100,
         "Nothing is busy enough to slow down. CPU is at 95%, and the computer is cool.",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own control and process table, and make() below builds a helper on
        // them, so nothing slowed in one case shows up in the next.
        control = std::make_shared<RecordingProcessControl>();
        control->cannotRestore = c.cannotRestore;
        control->refuse = c.refuse;
        processes = std::make_shared<FakeTable>();
        // At 100 the two programs run at 100% and 80%; at 25 they run at 25% and 20%, both under
        // the 30 % a candidate needs.
        processes->add(100, "yes", c.busiestCPU);
        processes->add(101, "cc1plus", c.busiestCPU * 0.8);
        processes->add(102, "sleep", 10);  // below 30 %: never a candidate
        system->cpuPercent = 95;
        config.calm.enabled = false;  // only the request slows anything here
        make();
        busyFor(2);
        helper->handle(Command::plain(Command::Kind::coolNow));
        // The answer comes back as an alert event, also when nothing was slowed.
        std::string answer = lastText(Event::Level::alert);
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(
            Answers::reportsOn(Event{clock, Event::Level::alert, answer}, Command::plain(Command::Kind::coolNow)))
            << "tolvar cool takes it for the answer";
        // What the control holds as slowed and what the status shows must agree, in the same
        // order, busiest first.
        std::vector<pid_t> slowed;
        for (const auto& s : control->slowed()) slowed.push_back(s.process.pid);
        EXPECT_EQ(slowed, c.slowed);
        std::vector<pid_t> shown;
        for (const auto& p : helper->status().slowedNow) shown.push_back(p.pid);
        EXPECT_EQ(shown, c.slowed);
    }
}

TEST_F(Calming, WhatAHelperLeftSlowedIsPutBackByTheNextOne) {
    processes->add(100, "yes", 0);
    processes->add(101, "make", 0);
    make();
    helper->handle(Command::calm(100));
    helper->handle(Command::calm(101));
    struct stat st {};
    ASSERT_EQ(::stat(slowedFile().c_str(), &st), 0);
    // The list of slowed programs is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(savedPids(), (std::vector<pid_t>{100, 101}));
    helper.reset();  // ended without putting anything back, as after a crash

    // The next helper: 100 still runs as the same process, 101's pid now names another one.
    control = std::make_shared<RecordingProcessControl>();
    // The new start no longer matches the one saved with pid 101, so the saved entry must not be
    // applied to the process that has the pid now.
    control->starts[101] = 7000;
    make();
    // The saved list is worked off here, before any reading is taken, so the acts below come from
    // the start alone.
    helper->start();
    // Both saved programs are asked about; that 101 was a different process shows only in the
    // outcome, as the list records requests.
    EXPECT_EQ(control->pidsOf(Kind::backgroundOff), (std::vector<pid_t>{100, 101}));
    EXPECT_TRUE(control->pidsOf(Kind::backgroundOn).empty());
    auto infos = texts(Event::Level::info);
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        "Put yes back to normal priority: an earlier run of Tolvar had slowed them down"),
              infos.end());
    EXPECT_TRUE(control->slowed().empty()) << "the other process is forgotten, not put back";
    EXPECT_TRUE(savedPids().empty());
}

TEST_F(Calming, StoppingPutsBackEverythingItSlowed) {
    processes->add(100, "yes", 100);
    processes->add(101, "cc1plus", 80);
    system->cpuPercent = 95;
    // The limit binds only what the helper slows on its own: yes takes the one place, and the
    // request can still slow cc1plus.
    config.calm.maxPrograms = 1;
    make();
    busyFor(2);                                              // calms yes on its own
    helper->handle(Command::plain(Command::Kind::coolNow));  // slows cc1plus on request
    // Both ways of slowing end up in the same saved list, which is why stopping can undo them
    // together.
    ASSERT_EQ(savedPids(), (std::vector<pid_t>{100, 101}));
    // An orderly stop puts programs back itself, unlike the reset in the test before, which leaves
    // that to the next helper.
    helper->stop();
    EXPECT_EQ(control->pidsOf(Kind::backgroundOff), (std::vector<pid_t>{100, 101}));
    EXPECT_TRUE(control->slowed().empty());
    EXPECT_TRUE(savedPids().empty());
}
