/*
 * Drives the memory relief of an in-process helper and checks what it signals, what it says and
 * what it records. Most tests fill a fake process table, set the clock by hand, send a command or
 * run a round, and then compare the acts noted by the control seam, the events in the helper's
 * status and the notices saved on disk. A stop has two halves: the request signals the process,
 * and a later run of the pendingStops step tells how it ended, so that step has to follow every
 * change a test wants reported. The tests at the end use real child processes with the live
 * control, where a sampling step must come before the request so that the helper knows them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "ChildProcess.hpp"
#include "HelperInProcess.hpp"
#include "OnlyTheseProcesses.hpp"
#include "QuietConfig.hpp"
#include "RecordingProcessControl.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "platform/FileStatus.hpp"
#include "platform/LiveProcessControl.hpp"
#include "platform/ProcessGroups.hpp"
#include "relief/FreezePlan.hpp"
#include "relief/Notices.hpp"
#include "relief/PendingStops.hpp"
#include "relief/StrugglingMenu.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessFacts.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Kind = RecordingProcessControl::Act::Kind;

namespace {

// Begins with a space because the program's name goes in front, as in "hog" + stuckEnd. The live
// test looks for it as a substring, since the name there is not fixed.
const std::string stuckEnd =
    " still hasn't stopped a minute after being asked: it's finishing its work, or waiting on the disk while memory is "
    "short. It ends on its own once done. Forcing it to stop ends it now, and whatever it was doing is lost.";

// The helper in-process, with a home folder of the person's own; every tick also follows stops up.
class HelperMemory : public HelperInProcess {
protected:
    // Must stay above userHome: members are initialised in the order they are declared, and
    // userHome takes its value from this folder's path.
    TempDir user;
    ScopedEnv userHome{"HOME", user.path()};

    // Does not call make(), so each test can still change config, the system readings and the
    // process table before its helper is built.
    void SetUp() override {
        config = Config{};  // every setting as it comes
        system->cpuPercent = 0;
        config.calm.enabled = false;  // only what these tests ask for is slowed
    }

    // Hides the base's round and adds the follow-up of pending stops after it. Without that step a
    // program that ended would stay listed as stopping and its end would never be told.
    void round(double seconds = 10) {
        HelperInProcess::round(seconds);
        helper->step(steps::pendingStops);  // as every tick does
    }

    // A program ends: gone from the table and from the seam.
    void ends(pid_t pid) {
        // Both removals are needed: the table is what the next round samples, while the seam's
        // gone set is what the follow-up of a stop goes by.
        processes->remove(pid);
        control->gone.insert(pid);
    }

    // Counts matches instead of looking at the last event, so a test can show that something was
    // said exactly once, or not at all, over many rounds.
    long count(Event::Level level, const std::string& part) const {
        auto all = texts(level);
        return std::count_if(all.begin(), all.end(), [&](const auto& t) { return t.find(part) != std::string::npos; });
    }
    // Keeps the order of the status list, and the tests compare whole vectors, so a change in that
    // order fails them too.
    std::vector<pid_t> slowedShown() const {
        std::vector<pid_t> pids;
        for (const auto& p : helper->status().slowedNow) pids.push_back(p.pid);
        return pids;
    }
};

}  // namespace

// ---- cooling on request and calm again ----

TEST_F(HelperMemory, ProgramsSlowedOnRequestGoBackAfterTwoMinutesOfCalm) {
    // The last argument is the process's CPU share, which comes back as "(100%)" in the alert
    // below.
    processes->add(100, "yes", 100);
    system->cpuPercent = 95;
    make();
    round();
    round();
    helper->handle(Command::plain(Command::Kind::coolNow));
    EXPECT_EQ(
        lastText(Event::Level::alert),
        "Slowed down yes (100%). They keep working, just slower, and go back to normal once the computer is calm.");
    EXPECT_EQ(slowedShown(), std::vector<pid_t>{100});

    // Exactly at the calm limit (85 - 20) is not calm yet.
    system->cpuPercent = 65;
    // Four minutes is twice the calm that is needed, so this would release the program if a load
    // of exactly 65 counted as calm.
    for (int i = 0; i < 4; ++i) round(60);
    EXPECT_TRUE(control->pidsOf(Kind::backgroundOff).empty());

    system->cpuPercent = 10;
    // The calm is timed from the first round that finds it. The three rounds at 10% therefore
    // stand at 0, 60 and 120 seconds of calm, and only the third reaches the two minutes.
    round(60);
    round(60);
    EXPECT_TRUE(control->pidsOf(Kind::backgroundOff).empty()) << "calm for one minute only";
    round(60);
    EXPECT_EQ(control->pidsOf(Kind::backgroundOff), std::vector<pid_t>{100});
    EXPECT_EQ(lastText(Event::Level::info), "Things are fine again; put yes back to normal priority");
    EXPECT_TRUE(slowedShown().empty());
    // Asks the seam as well as the status: the program must really be back at normal priority, not
    // just gone from the helper's list.
    EXPECT_TRUE(control->slowed().empty());
}

// The load stays at 95% throughout, so no calm begins and pid 100 has to stay slowed. The one
// change is that pid 101 ends, and the next round drops it from the list without an event saying
// it was put back to normal.
TEST_F(HelperMemory, AHungAppKeepsSlowedProgramsSlowedAndAnEndedOneIsDroppedQuietly) {
    processes->add(100, "yes", 100);
    processes->add(101, "cc1plus", 90);
    system->cpuPercent = 95;
    make();
    round();
    round();
    helper->handle(Command::plain(Command::Kind::coolNow));
    ASSERT_EQ(slowedShown(), (std::vector<pid_t>{100, 101}));
    ends(101);
    round();
    EXPECT_EQ(slowedShown(), std::vector<pid_t>{100}) << "an ended program leaves the list";
    // Looks at info events only, the level at which a return to normal is told.
    EXPECT_EQ(count(Event::Level::info, "cc1plus"), 0);
}

TEST_F(HelperMemory, CoolingWithNothingBusyNamesTheLoadAndTheHeat) {
    // At 25% the program is below what cooling treats as busy, so the request finds nothing to
    // slow and has to explain itself instead.
    processes->add(100, "sleep", 25);
    // Shown as a whole number: 12.4 becomes "12%" in the alert.
    system->cpuPercent = 12.4;
    system->heat = Thermal::serious;
    make();
    round();
    round();
    helper->handle(Command::plain(Command::Kind::coolNow));
    EXPECT_EQ(lastText(Event::Level::alert),
              "Nothing is busy enough to slow down. CPU is at 12%, and the computer is hot.");
    EXPECT_TRUE(control->acts.empty());
}

// ---- memory guards ----

TEST_F(HelperMemory, AGuardAsksOnceAndAProgramStillFinishingGoesOnToStuck) {
    // Keeps a reference to the table's own entry, so the size can be set after the process was
    // added.
    auto& hog = processes->add(300, "hog");
    hog.setGB(3);
    // The guard's limit is 2 GB and the program holds 3, so the very first round acts.
    config.memoryGuards = {Config::MemoryGuard{"hog", 2, false}};
    make();
    round();
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{300});
    // The notice is written when the program is asked to stop, not when it ends: hog is still
    // running here.
    EXPECT_EQ(Notices::load(Paths::notices()).size(), 1u);
    // Memory was fine (the guard acts whatever memory's state): the row says so, as the event does.
    EXPECT_EQ(Notices::load(Paths::notices()).front().why, "held 3.0 GB while memory was fine (guard: 2 GB)");

    // It ignores the signal: every later round sees it over the limit again.
    for (int i = 0; i < 12; ++i) round(10);
    // The twelve rounds bring the stop to 120 seconds, well past the minute at which it counts as
    // stuck. A stop already pending keeps the guard from asking again, though the program is over
    // its limit in each round.
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{300}) << "never a second signal";
    EXPECT_EQ(Notices::load(Paths::notices()).size(), 1u) << "never noticed twice";
    EXPECT_EQ(count(Event::Level::alert, "Asked hog to stop"), 1);
    EXPECT_EQ(count(Event::Level::alert, "hog" + stuckEnd), 1);
    // The list is optional: it is set while a stop is pending and unset afterwards, not left
    // empty, so its presence alone tells whether anything is being followed.
    ASSERT_TRUE(helper->status().stopping);
    EXPECT_EQ(helper->status().stopping->front().pid, 300);

    // The next round sees the end 130 seconds after the request. The event rounds to the nearest
    // minute, so that reads "2 min".
    ends(300);
    round(10);
    EXPECT_FALSE(helper->status().stopping);
    EXPECT_EQ(lastText(Event::Level::alert), "hog has stopped, after 2 min finishing its work.");

    // It comes back within the hour as a new process: stopped again, with the remark.
    auto& back = processes->add(301, "hog");
    // Same name but a new pid, so the remark that it keeps coming back has to be matched by name.
    back.setGB(3);
    round(10);
    ends(301);
    // The end is seen one second after the request, so the event gives the guard's full reason
    // instead of the sentence about finishing its work.
    round(1);
    EXPECT_EQ(lastText(Event::Level::alert),
              "Stopped again hog: it held 3.0 GB while memory was fine (guard: 2 GB). It keeps coming back; whatever "
              "started it is restarting it.");
}

// Uses the same program and guard as the test above, where the first round sends the signal. The
// pause therefore has to come before the round, and it is the one thing that can hold the guard
// back here.
TEST_F(HelperMemory, NoGuardStopsWhileAutomaticActionsArePaused) {
    auto& hog = processes->add(300, "hog");
    hog.setGB(3);
    config.memoryGuards = {Config::MemoryGuard{"hog", 2, false}};
    make();
    helper->handle(Command::pause(30));
    round();
    EXPECT_TRUE(control->pidsOf(Kind::terminate).empty());
}

// The desktop's own programs are never stopped, by a guard, a plan or a request, whatever the
// settings name: here the never lists are empty and a guard names one.
TEST_F(HelperMemory, TheDesktopsOwnProgramsAreNeverStopped) {
    processes->add(600, "pipewire").setGB(3);
    processes->add(601, "xfce4-panel").setGB(1);
    processes->add(602, "gnome-session-b").setGB(1);  // the kernel's cut of gnome-session-binary
    processes->add(603, "hog").setGB(3);
    config.calm.never.clear();
    config.agents.protect.clear();
    // The guard on hog is the counterproof: it is carried out in the same round, so pipewire is
    // spared because of what it is and not because guards were idle.
    config.memoryGuards = {Config::MemoryGuard{"pipewire", 2, false}, Config::MemoryGuard{"hog", 2, false}};
    make();
    round();
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{603}) << "only the guard's other program";

    // The other ways to a stop follow, each tried on a desktop program: a plan told to act at
    // once, a request to stop work, and a forced kill. The first and last return what they did, so
    // empty means nothing was done.
    FreezePlan plan;
    plan.stop = {Program{601, "xfce4-panel", 1, 0, std::nullopt, false}};
    EXPECT_TRUE(helper->carryOutFreezePlan(plan, "the computer was close to freezing", true).empty());
    helper->handle(Command::stopWork({601, 602}));
    EXPECT_TRUE(helper->forceKill({{600, 1000}}).empty());
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{603});
    EXPECT_TRUE(control->pidsOf(Kind::kill).empty());
    // Checked apart from terminate, because a request to stop work can signal a whole process
    // group in one act.
    EXPECT_TRUE(control->pidsOf(Kind::signalGroup).empty());
}

// ---- the freeze plan carried out ----

TEST_F(HelperMemory, AFreezePlanSlowsStopsAndAnnouncesFirstUnlessToActNow) {
    processes->add(400, "node");
    processes->add(401, "llama-server");
    // No round is needed before the plan is carried out: the names, sizes and starter that appear
    // in the texts come from the plan's own entries.
    make();
    FreezePlan plan;
    plan.slowDown = {Program{400, "node", 2, 10, std::nullopt, false}};
    // The 6 is the size in GB that the announcement and the notice repeat, and the text after the
    // 0 is who started it, which the notice keeps as startedBy.
    plan.stop = {Program{401, "llama-server", 6, 0, std::string("zsh ← Terminal"), false}};

    // With false as the last argument, slowing happens at once but a stop is only announced. The
    // returned list names what was done, so the announced stop is not in it.
    auto later = helper->carryOutFreezePlan(plan, "memory was filling up", false);
    EXPECT_EQ(later, std::vector<std::string>{"slowed down node, which was growing fast"});
    EXPECT_TRUE(control->pidsOf(Kind::terminate).empty()) << "announced first";
    EXPECT_NE(lastText(Event::Level::alert).find("llama-server (6.0 GB)"), std::string::npos);

    // With true the same plan stops at once. Node was slowed by the first call and is still
    // slowed, so only the stop is returned.
    auto now = helper->carryOutFreezePlan(plan, "the computer was close to freezing", true);
    EXPECT_EQ(now, std::vector<std::string>{"asked llama-server to stop (idle AI server, 6.0 GB)"})
        << "a slowed program is not slowed again";
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{401});
    auto notice = Notices::load(Paths::notices()).front();
    EXPECT_EQ(notice.why, "an idle local AI server holding 6.0 GB while the computer was close to freezing");
    EXPECT_EQ(notice.startedBy, std::optional<std::string>("zsh ← Terminal"));

    // A third call with the same plan finds pid 401 still pending and sends nothing more, so a
    // plan may be carried out repeatedly without piling up signals.
    helper->carryOutFreezePlan(plan, "the computer was close to freezing", true);
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{401}) << "still finishing: not asked again";
}

// ---- freeing memory on request ----

TEST_F(HelperMemory, FreeingMemoryWithNothingLeftSaysSoAndOffersNoChoices) {
    make();
    round();
    helper->handle(Command::plain(Command::Kind::freeNow));
    EXPECT_EQ(lastText(Event::Level::alert),
              "Tolvar has already done all it safely can. Memory pressure is normal, swap 0.0 GB.");
    // An answer with nothing to offer is still set, with an empty list. That differs from the
    // unset value the next test expects, where the request stopped something by itself.
    ASSERT_TRUE(helper->status().freeChoices);
    EXPECT_TRUE(helper->status().freeChoices->choices.empty());
    EXPECT_TRUE(control->acts.empty());
}

// The counterpart of the test above: the idle server is stopped by the request itself, without
// being announced or offered as a choice first.
TEST_F(HelperMemory, FreeingMemoryStopsAnIdleAIServerAtOnce) {
    auto& server = processes->add(500, "llama-server");
    server.setGB(4);
    make();
    // Idle long enough for the plan (freeze.idleServerMinutes, 10 by default).
    for (int i = 0; i < 13; ++i) round(60);
    helper->handle(Command::plain(Command::Kind::freeNow));
    EXPECT_EQ(lastText(Event::Level::alert),
              "Tolvar asked llama-server to stop (idle AI server, 4.0 GB). Memory pressure is normal, swap 0.0 GB.");
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{500});
    EXPECT_FALSE(helper->status().freeChoices);
}

TEST_F(HelperMemory, TheChoicesOfferedStayCurrentForFiveMinutesAndAPickedOneLeaves) {
    auto& server = processes->add(500, "llama-server");
    server.setGB(4);
    make();
    // Changes the wording of the answer: with a panel it points to the menu, and without one it
    // names the request to send, as the live test on stopping work expects.
    helper->noteTray(true);  // a panel shows the menu
    round();
    helper->handle(Command::plain(Command::Kind::freeNow));
    EXPECT_TRUE(control->acts.empty()) << "not idle long enough to stop on its own";
    EXPECT_TRUE(lastText(Event::Level::alert)
                    .starts_with("Tolvar has already done all it safely can. To free more, choose what to stop in "
                                 "Tolvar's menu → Free Memory Now: "))
        << lastText(Event::Level::alert);
    // Gives -1 when there is no offer or not exactly one choice, a size no process can have, so a
    // missing offer fails the comparison instead of crashing the test.
    auto gbShown = [&] {
        const auto& shown = helper->status().freeChoices;
        return shown && shown->choices.size() == 1 ? shown->choices.front().gb : -1.0;
    };
    EXPECT_DOUBLE_EQ(gbShown(), 4);

    server.setGB(5);
    // At 290 seconds the offer is still within its five minutes, so the round refreshes its size
    // to 5. The next round brings it to 301 seconds and must leave the 5 in place although the
    // server now holds 6.
    round(290);
    EXPECT_DOUBLE_EQ(gbShown(), 5) << "kept current";
    server.setGB(6);
    round(11);
    EXPECT_DOUBLE_EQ(gbShown(), 5) << "301 s old: left as it was";

    // Accepted although the offer is too old to be refreshed: stopping an AI server does not
    // depend on a current offer, unlike stopping work.
    helper->handle(Command::stopAIServer(500));
    ASSERT_TRUE(helper->status().freeChoices);
    // Only the picked choice is taken out. The offer itself stays set, now with an empty list.
    EXPECT_TRUE(helper->status().freeChoices->choices.empty()) << "the picked choice leaves";
}

// An offer carries each process's start; an answer after the process ended and another took its
// pid signals nothing, and says so.
TEST_F(HelperMemory, AStopAnsweredAfterThePidWasTakenByAnotherProcessSignalsNothing) {
    processes->add(500, "llama-server").setGB(4);
    // The start the seam reports for this pid. Pid and start together identify a process, since a
    // pid alone can be given out again.
    control->starts[500] = 1'799'000'000;
    make();
    round();
    helper->handle(Command::plain(Command::Kind::freeNow));
    ASSERT_TRUE(helper->status().freeChoices);
    ASSERT_EQ(helper->status().freeChoices->choices.size(), 1u);
    FreeChoice offered = helper->status().freeChoices->choices.front();
    // Pids and starts run in parallel, one start for each pid at the same position. An answer has
    // to send both back as they were offered.
    EXPECT_EQ(offered.pids, std::vector<std::int32_t>{500});
    EXPECT_EQ(offered.starts, std::vector<std::uint64_t>{1'799'000'000});

    control->starts[500] = 1'799'000'900;  // the server ended; another process has pid 500 now
    // Both requests carry the old start while the seam now reports one 900 seconds later, so
    // neither may signal pid 500.
    helper->handle(Command::stopAIServer(500, offered.starts.front()));
    helper->handle(Command::stopWork({500}, offered.starts));
    EXPECT_TRUE(control->acts.empty());
    auto said = texts(Event::Level::info);
    // Stops the test before the two indexed reads below. The texts come newest first, so said[0]
    // answers stopWork and said[1] answers stopAIServer, the reverse of the order they were sent
    // in.
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[1],
              "Didn't stop the AI server: it has ended since it was offered, and pid 500 may belong to "
              "another program now");
    // Offered as an AI server, not as a project's work: a request to stop work may not take it.
    EXPECT_EQ(said[0],
              "Didn't stop pid 500 (asked from Tolvar): it wasn't offered in Free memory now in the last 5 minutes");

    // The very process offered is stopped.
    helper->handle(Command::stopAIServer(500, 1'799'000'900));
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{500});
}

TEST_F(HelperMemory, OnlyWhatTheHelperMayStopIsOffered) {
    processes->add(500, "llama-server").setGB(4);
    processes->add(501, "llama-server").setGB(6);  // another user's
    // A refusal by the seam has to keep a process out of the offer itself, and not just make a
    // later stop fail.
    control->refuse[501] = "it belongs to another user";
    make();
    round();
    helper->handle(Command::plain(Command::Kind::freeNow));
    ASSERT_TRUE(helper->status().freeChoices);
    std::vector<std::int32_t> offered;
    for (const auto& choice : helper->status().freeChoices->choices)
        offered.insert(offered.end(), choice.pids.begin(), choice.pids.end());
    EXPECT_EQ(offered, std::vector<std::int32_t>{500});
    // The larger server must not appear in the message either, so its size is searched for there
    // as well as its pid in the choices.
    EXPECT_EQ(lastText(Event::Level::alert).find("(6.0 GB)"), std::string::npos) << lastText(Event::Level::alert);
    EXPECT_TRUE(control->acts.empty());
}

TEST_F(HelperMemory, StoppingAnAIServerIsToldOnceItHasEnded) {
    auto& server = processes->add(500, "llama-server");
    server.setGB(4);
    processes->add(501, "bash");
    // Must be set before the round, since the notice describes memory as the last reading found
    // it: warning becomes "while memory was tight".
    system->pressure = MemoryPressure::warning;  // what the row says of memory then
    make();
    round();
    // Pid 501 is a known, running process, so the request is turned down for what the program is
    // and not because the pid is unknown.
    helper->handle(Command::stopAIServer(501));
    EXPECT_TRUE(control->acts.empty()) << "not an AI server";
    helper->handle(Command::stopAIServer(500));
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{500});
    EXPECT_EQ(Notices::load(Paths::notices()).front().why,
              "a local AI server (llama.cpp) holding 4.0 GB, stopped from Tolvar's Free memory now, asked from Tolvar "
              "while memory was tight");
    ends(500);
    // Moves the clock and runs the follow-up alone, without another sample. The end is told as
    // info here, whereas a stop by a guard is told as an alert.
    clock += 2;
    helper->step(steps::pendingStops);
    EXPECT_EQ(lastText(Event::Level::info), "Stopped llama-server (local AI server, 4.0 GB)");
}

TEST_F(HelperMemory, OnlyACodingSessionIsStoppedAsOneAndItsEndIsTold) {
    processes->add(800, "claude");
    processes->add(801, "vim");
    make();
    round();
    // The vim process stands for any pid that is not a coding session: the request is ignored even
    // though the pid exists.
    helper->handle(Command::stopSession(801));
    EXPECT_TRUE(control->acts.empty());
    helper->handle(Command::stopSession(800));
    EXPECT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{800});
    // Says nothing about memory, unlike the notice for an AI server.
    EXPECT_EQ(Notices::load(Paths::notices()).front().why,
              "idle coding session stopped from Tolvar, asked from Tolvar");
    ends(800);
    clock += 1;
    helper->step(steps::pendingStops);
    EXPECT_EQ(lastText(Event::Level::info), "Stopped an idle coding session (pid 800); its conversation is saved");
}

// ---- force-stopping ----

TEST_F(HelperMemory, ForceStopKillsOnlyAStuckStopAndCountsWholeMinutes) {
    // A forced stop counts full minutes and rounds down, so 90 seconds gives "1" and 150 gives
    // "2". The event about a program that finished by itself rounds to the nearest minute and
    // calls 150 seconds 3 minutes.
    struct Case {
        double after;
        std::string minutes;
    } cases[] = {{90, "1"}, {150, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // A fresh seam and table for each case, so the kill list holds only this case's acts. The
        // home folder is shared by both cases, which is why the newest notice is read from the
        // front.
        control = std::make_shared<RecordingProcessControl>();
        processes = std::make_shared<FakeTable>();
        make();
        // Enters a stop directly, without sending a signal. The pair is pid and start, and the
        // reason given here returns in brackets in the notice below.
        helper->addPendingStop({{600, 1000}}, "hog", "it held 3.0 GB", "Stopped hog", false);
        clock += 10;
        helper->step(steps::pendingStops);
        helper->handle(Command::forceStop(600));
        EXPECT_TRUE(control->pidsOf(Kind::kill).empty()) << "still finishing, not stuck";

        // Ten seconds have already passed, so only the rest is added: 10 + 80 = 90 in the first
        // case and 10 + 140 = 150 in the second.
        clock += c.after - 10;
        helper->step(steps::pendingStops);
        ASSERT_TRUE(helper->status().stopping);
        helper->handle(Command::forceStop(600));
        EXPECT_EQ(control->pidsOf(Kind::kill), std::vector<pid_t>{600});
        EXPECT_EQ(lastText(Event::Level::info),
                  "Force-stopped hog, still running " + c.minutes + " min after being asked to stop");
        EXPECT_EQ(Notices::load(Paths::notices()).front().why,
                  "force-stopped by you from Tolvar: still running " + c.minutes +
                      " min after being asked to stop (it held 3.0 GB); what it was doing is lost");
        EXPECT_FALSE(helper->status().stopping);
    }
}

TEST_F(HelperMemory, ForceStopOfAReusedPidSignalsNothingAndStillDropsTheStop) {
    make();
    // The stop is for the process with start 1000. Past the minute it is stuck, so a force stop
    // would be carried out if the pid still belonged to it.
    helper->addPendingStop({{600, 1000}}, "hog", "it held 3.0 GB", "", false);
    clock += 61;
    helper->step(steps::pendingStops);
    control->starts[600] = 2000;  // another process holds the pid now
    helper->handle(Command::forceStop(600));
    EXPECT_TRUE(control->pidsOf(Kind::kill).empty());
    // The stop is dropped even though nothing was killed: the process it followed no longer
    // exists, so there is nothing left to wait for.
    EXPECT_FALSE(helper->status().stopping);
}

// ---- the pending stops step ----

TEST_F(HelperMemory, PendingStopsTellWhatBecameOfEachStop) {
    const std::pair<Event::Level, std::string> finishing{
        Event::Level::info,
        "Asked hog to stop (too big). It's finishing its current work first, which can take minutes when much of it is "
        "in swap; Tolvar says when it has stopped."};
    // Each case checks one stop at set times. The field said is the sentence for a stop that ends
    // soon, and empty means such an end passes without an event; alert picks the level at which
    // the end is told.
    struct Case {
        const char* what;
        std::string said;
        bool alert;
        std::vector<double> checks;  // seconds after asking
        double endsAt;
        std::vector<std::pair<Event::Level, std::string>> told;  // oldest first
    } cases[] = {
        {"in time, as an alert", "Stopped hog", true, {2, 4}, 3, {{Event::Level::alert, "Stopped hog"}}},
        {"in time, nothing to say", "", false, {2, 4}, 3, {}},
        {"after 30 s",
         "Stopped hog",
         false,
         {5, 20, 31},
         30,
         {finishing, {Event::Level::info, "hog has stopped, after 31 s finishing its work."}}},
        {"after 150 s, stuck first",
         "Stopped hog",
         false,
         {5, 60, 150},
         149,
         {finishing,
          {Event::Level::alert, "hog" + stuckEnd},
          {Event::Level::info, "hog has stopped, after 3 min finishing its work."}}},
        {"first seen at a minute: straight to stuck", "", false, {61}, 1000, {{Event::Level::alert, "hog" + stuckEnd}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control = std::make_shared<RecordingProcessControl>();
        make();
        Date asked = clock;
        helper->addPendingStop({{700, 1000}}, "hog", "too big", c.said, c.alert);
        for (double at : c.checks) {
            // Set from the moment of asking, not added to the last value, so the checks are times
            // since the request.
            clock = asked + at;
            // The end is noticed at the first check at or after endsAt, and the time told is that
            // check's. A program that ends at 30 and is checked at 31 is reported "after 31 s",
            // and a check at 150 gives 2.5 minutes, told as 3.
            if (at >= c.endsAt) control->gone.insert(700);
            helper->step(steps::pendingStops);
        }
        std::vector<std::pair<Event::Level, std::string>> told;
        // The status lists the newest event first, so putting each one at the front turns the list
        // into the oldest-first order of the cases.
        for (const auto& e : helper->status().events) told.insert(told.begin(), {e.level, e.text});
        EXPECT_EQ(told, c.told);
    }
}

TEST_F(HelperMemory, APidTakenByAnotherProcessCountsAsStopped) {
    make();
    helper->addPendingStop({{700, 1000}}, "hog", "too big", "Stopped hog", false);
    // The start differs from the 1000 that was asked to stop, which proves that process is gone.
    // The stop is reported as done even though the pid is in use.
    control->starts[700] = 1234;
    clock += 1;
    helper->step(steps::pendingStops);
    EXPECT_EQ(lastText(Event::Level::info), "Stopped hog");
    EXPECT_FALSE(helper->status().stopping);
}

// ---- keeping announced items ----

TEST_F(HelperMemory, KeepingItemsSetsTheirTimesAndNamesThem) {
    make();
    // The prefix decides where an item goes: a session is kept under agents by the rest of its
    // name, a worktree under tidy by its path. "other:x" matches neither and is left out, so five
    // items are counted.
    helper->keepItems(
        {"session:claude:abc", "worktree:/repo/wt", "other:x", "session:codex:1", "session:codex:2", "session:codex:3"},
        3);
    const Config& kept = helper->config();
    // Three days are 3 * 86,400 = 259,200 seconds from the helper's clock.
    EXPECT_DOUBLE_EQ(kept.agents.keepUntil.at("claude:abc"), clock.seconds + 259'200);
    EXPECT_DOUBLE_EQ(kept.tidy.keepUntil.at("/repo/wt"), clock.seconds + 259'200);
    // Four names are spelled out and the fifth becomes "1 more". Sessions are named without the
    // part before the last colon.
    EXPECT_EQ(lastText(Event::Level::info), "Kept abc, /repo/wt, 1, 2 and 1 more for 3 days (asked from Tolvar)");

    // Zero days means without end: the name goes into the keep list and gets no entry in
    // keepUntil.
    helper->keepItems({"session:claude:def"}, 0);
    EXPECT_NE(std::find(helper->config().agents.keep.begin(), helper->config().agents.keep.end(), "claude:def"),
              helper->config().agents.keep.end());
    EXPECT_FALSE(helper->config().agents.keepUntil.contains("claude:def"));
    EXPECT_EQ(lastText(Event::Level::info), "Kept def for good (asked from Tolvar)");
    // Loads the file again to show that the choice outlives this helper, since the comparison
    // above only saw the config in memory.
    EXPECT_EQ(Config::load(Paths::config()).config.agents.keep, helper->config().agents.keep) << "saved";
}

// ---- with real processes and the live process control ----

namespace {

// The live process table and control with the test's clock: acts reach real processes, which the
// test started. Nothing acts on the machine's other processes on its own (the settings are quiet).
class LiveRelief : public HelperInProcess {
protected:
    TempDir user;
    ScopedEnv userHome{"HOME", user.path()};

    // Starts at the real time and is then moved by hand, so a minute of waiting for a stuck stop
    // costs the test nothing.
    void SetUp() override {
        clock = Date::now();
        // These tests look at what real signals do to real children.
        useLiveProcesses();
        make();
    }

    // Gives the newest event whatever its level, and an empty string when there is none, so it can
    // also be printed in failure messages. It hides the base's version that takes a level.
    std::string lastText() const {
        return helper->status().events.empty() ? std::string() : helper->status().events.front().text;
    }
};

// A shell script named as a local AI server; with `ignore` it takes no notice of SIGTERM.
std::string fakeServer(const TempDir& dir, bool ignore) {
    // The file name is what makes the helper take the script for an AI server. An empty trap makes
    // the shell and the sleeps it starts ignore SIGTERM, but SIGKILL cannot be ignored, which the
    // forced stop relies on.
    return dir.write("ollama",
                     std::string("#!/bin/sh\n") + (ignore ? "trap '' TERM\n" : "") + "while :; do sleep 0.2; done\n",
                     0755);
}

}  // namespace

TEST_F(LiveRelief, AnAIServerThatEndsOnRequestIsToldStopped) {
    ChildProcess server({fakeServer(user, false)});
    // The helper has to have seen the child before the request, because it decides from its sample
    // whether the pid is an AI server.
    helper->step(steps::sample);
    helper->handle(Command::stopAIServer(server.pid()));
    ASSERT_TRUE(server.waitExit(10)) << lastText();
    clock = clock + 1;
    helper->step(steps::pendingStops);
    // Checks the sentence in pieces, because the size of a real process differs from run to run.
    EXPECT_NE(lastText().find("Stopped "), std::string::npos) << lastText();
    EXPECT_NE(lastText().find("ollama"), std::string::npos) << lastText();
    EXPECT_NE(lastText().find(" (local AI server, "), std::string::npos) << lastText();
}

TEST_F(LiveRelief, AnAIServerThatIgnoresTheRequestIsStuckAndThenForceStopped) {
    ChildProcess server({fakeServer(user, true)});
    helper->step(steps::sample);
    helper->handle(Command::stopAIServer(server.pid()));
    EXPECT_FALSE(server.waitExit(0.5)) << "it takes no notice";
    // Only the helper's clock moves on by 61 seconds. The child has run for about half a second,
    // yet its stop now counts as stuck.
    clock = clock + 61;
    helper->step(steps::pendingStops);
    EXPECT_NE(lastText().find(stuckEnd), std::string::npos) << lastText();
    ASSERT_TRUE(helper->status().stopping);
    EXPECT_EQ(helper->status().stopping->front().pid, server.pid());

    helper->handle(Command::forceStop(server.pid()));
    ASSERT_TRUE(server.waitExit(10)) << "killed";
    EXPECT_NE(lastText().find("Force-stopped "), std::string::npos) << lastText();
    EXPECT_NE(lastText().find(", still running 1 min after being asked to stop"), std::string::npos) << lastText();
    EXPECT_FALSE(helper->status().stopping);
}

namespace {

// A process the test starts in a process group of its choice; killed and reaped at the end.
struct GroupedProcess {
    pid_t pid = -1;
    // The function given to startProgram has to run in the child, since setpgid with 0 and chdir
    // act on the calling process. Group 0 makes the child the leader of a new group whose id is
    // its own pid; any other value joins that existing group.
    GroupedProcess(const std::vector<std::string>& argv, pid_t group, const std::string& folder = "/")
        : pid(startProgram(argv, [group, folder] { return setpgid(0, group) == 0 && ::chdir(folder.c_str()) == 0; })) {}
    ~GroupedProcess() {
        ::kill(pid, SIGKILL);
        // Reaps the child, which would otherwise stay behind as a zombie until the test program
        // ends.
        waitpid(pid, nullptr, 0);
    }
};

// Compares the start as well as the pid, so a pid that was given to another process counts as
// ended.
bool ended(const ProcessRef& process) { return !stillRunning(process.pid, process.start); }

// The live seam, noting which signals went to a whole group and which to single processes.
struct NotingControl : LiveProcessControl {
    int groupsSignalled = 0;
    std::vector<pid_t> terminated;
    // Sends the real signal first and notes the pid only if that succeeded, so the list shows
    // signals that were delivered and not mere attempts.
    Outcome terminate(const ProcessRef& process) override {
        Outcome done = LiveProcessControl::terminate(process);
        if (done) terminated.push_back(process.pid);
        return done;
    }
    // Counts groups, not members: one successful signal to a group of three adds 1 and leaves the
    // terminated list alone.
    Outcome signalGroup(pid_t group, const std::vector<ProcessRef>& members, int signal) override {
        Outcome done = LiveProcessControl::signalGroup(group, members, signal);
        if (done) ++groupsSignalled;
        return done;
    }
};

}  // namespace

namespace {

// The live process table narrowed to the test's own children: nothing the helper plans from it
// can reach the machine's other processes. Those in `heavy` read as holding 1 GiB, enough for Free
// memory now to offer them.
class OnlyThese : public test::OnlyTheseProcesses {
public:
    std::set<pid_t> heavy;
    // Reads the real usage first and changes it only if that worked, so a process that cannot be
    // read stays unreadable even when it is listed as heavy.
    std::optional<ProcessUsage> usage(pid_t pid, bool withSwap, UsageRefusal& refusal) override {
        auto usage = LiveProcessSource::usage(pid, withSwap, refusal);
        if (usage && heavy.contains(pid)) usage->footprintBytes = usage->residentBytes = 1024.0 * 1024 * 1024;
        return usage;
    }
};

}  // namespace

// The offer goes first: what Free memory now showed, with each process's start, is what an answer
// may stop.
TEST_F(LiveRelief, ADevGroupIsStoppedAsAWholeButNotWithAProcessThatJoinedAfterThePlan) {
    const std::string project = user / "app";
    // The .git folder is what makes this a project, so that a process working in it can be offered
    // as a project's work.
    ASSERT_TRUE(makeFolders(project + "/.git").ok());
    for (bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "a newcomer joined after the pass" : "the group as the pass saw it");
        auto control = std::make_shared<NotingControl>();
        auto table = std::make_shared<OnlyThese>();
        useLiveProcesses(table, control);
        helper = newHelper();
        // The shell leads its own group and starts two sleeps in it, three members in all. It
        // waits for them, so it stays alive until it is signalled.
        GroupedProcess shell({"/bin/sh", "-c", "sleep 1000 & sleep 1000 & wait"}, 0, project);
        // The children and the change of folder take a moment to appear. Sampling earlier could
        // record a smaller group, which would then no longer match when the stop is carried out.
        ASSERT_TRUE(waitFor(
            [&] { return ProcessGroups::members(shell.pid).size() == 3 && currentDirectory(shell.pid) == project; },
            10));
        auto planned = ProcessGroups::members(shell.pid);
        for (const auto& p : planned) table->only.push_back(p.pid);
        // One member that reads as large is enough for the whole group to be offered, under the
        // pid of its leader.
        table->heavy = {shell.pid};
        helper->step(steps::sample);  // the pass the plan is made from
        helper->handle(Command::plain(Command::Kind::freeNow));
        ASSERT_TRUE(helper->status().freeChoices) << lastText();
        // Gives the start only for a pid that is in the offer and while the offer is current by
        // this clock, so it also proves that the group was offered.
        auto offered = StrugglingMenu::offeredDevStart(helper->status().freeChoices, shell.pid, clock);
        ASSERT_TRUE(offered) << lastText();
        std::optional<GroupedProcess> newcomer;
        if (joined) {
            // Joins the shell's group after the offer was made, giving four members where the plan
            // saw three.
            newcomer.emplace(std::vector<std::string>{"/bin/sleep", "1000"}, shell.pid);
            ASSERT_EQ(ProcessGroups::members(shell.pid).size(), 4u);
        }
        helper->handle(Command::stopWork({shell.pid}, {*offered}));
        // The shell is the test's own child and remains a zombie until it is waited for, so it is
        // reaped before the check that all the planned processes have ended.
        waitpid(shell.pid, nullptr, 0);
        EXPECT_TRUE(waitFor([&] { return std::all_of(planned.begin(), planned.end(), ended); }, 10))
            << "the shell and both its children asked to stop";
        if (newcomer) {
            EXPECT_EQ(control->groupsSignalled, 0) << "the group is not what the plan saw";
            std::vector<pid_t> one;
            for (const auto& p : planned) one.push_back(p.pid);
            std::vector<pid_t> got = control->terminated;
            // The order in which the single processes are signalled is not part of the rule, so
            // both lists are sorted before they are compared.
            std::sort(one.begin(), one.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, one) << "the planned processes, one by one";
            EXPECT_TRUE(stillRunning(newcomer->pid, *processStart(newcomer->pid))) << "never signalled";
        } else {
            // With the group unchanged, one signal reaches all three members, and none of them is
            // signalled a second time by itself.
            EXPECT_EQ(control->groupsSignalled, 1);
            EXPECT_TRUE(control->terminated.empty());
        }
        auto notices = Notices::load(Paths::notices());
        ASSERT_FALSE(notices.empty());
        // Who asked, and memory as the last reading found it: the fake system's normal pressure.
        EXPECT_EQ(notices.front().why,
                  "stopped from Tolvar's Free memory now, asked from Tolvar while memory was not tight");
    }
}

// A request to stop work names pids; only a process offered in the last five minutes, the very
// one offered, is stopped. Anything else signals nothing, and an event says why.
TEST_F(LiveRelief, StoppingWorkActsOnlyOnTheVeryProcessOffered) {
    const std::string project = user / "app";
    ASSERT_TRUE(makeFolders(project + "/.git").ok());
    auto control = std::make_shared<NotingControl>();
    auto table = std::make_shared<OnlyThese>();
    useLiveProcesses(table, control);
    helper = newHelper();
    GroupedProcess offered({"/bin/sleep", "1001"}, 0, project);
    GroupedProcess never({"/bin/sleep", "1002"}, 0, "/");
    // Both processes are visible and both read as large, so the folder they work in is the only
    // difference that can decide which is offered.
    table->only = {offered.pid, never.pid};
    table->heavy = {offered.pid, never.pid};  // the other lies in no project: never offered
    ASSERT_TRUE(waitFor([&] { return currentDirectory(offered.pid) == project; }, 10));
    helper->step(steps::sample);

    // Before any offer, nothing is stopped.
    helper->handle(Command::stopWork({offered.pid}));
    EXPECT_EQ(lastText(), "Didn't stop pid " + std::to_string(offered.pid) +
                              " (asked from Tolvar): it wasn't offered in Free memory now in the last 5 minutes");

    helper->handle(Command::plain(Command::Kind::freeNow));
    ASSERT_TRUE(helper->status().freeChoices);
    // Needed for the requests below: an answer has to name the start that was offered, and a
    // changed one is used to play a reused pid.
    auto start = StrugglingMenu::offeredDevStart(helper->status().freeChoices, offered.pid, clock);
    ASSERT_TRUE(start) << lastText();
    // No panel shows the menu here: the answer names the request that stops the offer.
    EXPECT_NE(lastText().find("with the request stopwork." + std::to_string(offered.pid) + "."), std::string::npos)
        << lastText();
    EXPECT_EQ(lastText().find("Tolvar's menu"), std::string::npos) << lastText();

    struct Case {
        std::string name;
        Command request;
        std::string says;
    };
    // The two refusals have different reasons: the first pid was never in the offer, while the
    // second was but with another start, here 7 more than the real one.
    const std::vector<Case> refused{
        {"a pid never offered", Command::stopWork({never.pid}),
         "Didn't stop pid " + std::to_string(never.pid) +
             " (asked from Tolvar): it wasn't offered in Free memory now in the last 5 minutes"},
        {"the offered pid, now another process", Command::stopWork({offered.pid}, {*start + 7}),
         "Didn't stop pid " + std::to_string(offered.pid) +
             " (asked from Tolvar): the program offered has ended since, and the pid may belong to another program "
             "now"},
    };
    for (const auto& c : refused) {
        helper->handle(c.request);
        EXPECT_EQ(lastText(), c.says) << c.name;
    }
    // Five minutes on, the offer has lapsed.
    clock = clock + 300;
    // Even the right pid and start are refused at exactly 300 seconds, so an offer holds for less
    // than five minutes, not up to and including them.
    helper->handle(Command::stopWork({offered.pid}, {*start}));
    EXPECT_NE(lastText().find("it wasn't offered in Free memory now in the last 5 minutes"), std::string::npos);
    EXPECT_TRUE(control->terminated.empty());
    EXPECT_EQ(control->groupsSignalled, 0);
    // Refusals leave an event but no notice, since nothing was stopped.
    EXPECT_TRUE(Notices::load(Paths::notices()).empty());

    // Goes back to the time of the offer, which makes it current again and shows that the age
    // alone was the reason for the last refusal.
    clock = clock + (-300.0);
    // Calls perform to say who asked. The name given here replaces the plain "Tolvar" that handle
    // puts into the notice and the events.
    helper->perform(Command::stopWork({offered.pid}, {*start}), "Tolvar's menu");
    waitpid(offered.pid, nullptr, 0);
    EXPECT_FALSE(stillRunning(offered.pid, *start));
    EXPECT_TRUE(stillRunning(never.pid, *processStart(never.pid)));
    auto notices = Notices::load(Paths::notices());
    // Exactly one notice, for the one process that was stopped: the refused requests before it
    // added none.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().why,
              "stopped from Tolvar's Free memory now, asked from Tolvar's menu while memory was not tight");
    // The event that it stopped names who asked, as the notice does.
    helper->step(steps::pendingStops);
    auto stopped = events("Stopped ");
    // The follow-up step tells the end once, and this stops the test before the first entry is
    // read if nothing was told.
    ASSERT_EQ(stopped.size(), 1u) << lastText();
    EXPECT_EQ(stopped.front(), "Stopped " + notices.front().what + " (asked from Tolvar's menu)");
}
