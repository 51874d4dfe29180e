#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "ChildProcess.hpp"
#include "HelperInProcess.hpp"
#include "foundation/Command.hpp"
#include "foundation/Paths.hpp"
#include "platform/ProcessGroups.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Kind = RecordingProcessControl::Act::Kind;

namespace {

// Pids far above any the machine hands out; only the recording seam acts on them.
constexpr pid_t sessionPid = 4'190'201;
constexpr pid_t serverPid = 4'190'202;

const std::string tidied =
    "Tidied up after a finished Claude Code session: stopped vite (0.5 GB). To keep something "
    "running for good, add it to config.json: services.";
const std::string suggested =
    "A finished Claude Code session left vite running (0.5 GB), idle for 2 min. Stop it; to have Tolvar tidy up on "
    "its own, set config.json: cleanup.enabled to true.";

// The helper in-process with a coding session (Claude Code) that started a dev server.
class Leftovers : public HelperInProcess {
protected:
    void SetUp() override {
        config.alerts.warnBeforeStopMinutes = 0;
        addSession();
        addChild(serverPid, "vite", sessionPid, true);
    }

    void addSession() {
        FakeProcess session = proc("claude", 0.3);
        session.path = "/home/me/.local/bin/claude";
        processes->add(sessionPid, session);
    }

    // A new helper on a table that holds the session alone, with nothing acted on yet.
    void afresh() {
        helper.reset();
        processes->table.clear();
        processes->order.clear();
        control->acts.clear();
        addSession();
    }

    void addChild(pid_t pid, const std::string& name, pid_t parent, bool listening, double gb = 0.5) {
        FakeProcess child = proc(name, gb);
        child.parent = parent;
        child.listening = listening;
        processes->add(pid, child);
    }

    void round(double seconds = 10) {
        advance(seconds);
        h().step(steps::sample);
    }

    // The session ends; its programs are left to the system.
    void endSession() {
        processes->remove(sessionPid);
        for (auto& [pid, p] : processes->table)
            if (p.parent == sessionPid) p.parent = 1;
    }
};

}  // namespace

TEST_F(Leftovers, WithCleanUpOnTheServerIsStoppedOnceItsSessionEndedAndItSatQuiet) {
    config.cleanup.enabled = true;
    round();
    ASSERT_EQ(h().status().leftovers.size(), 1u);
    EXPECT_FALSE(h().status().leftovers[0].sessionEnded);
    for (int i = 0; i < 20; ++i) round(60);  // the session runs: never stopped, however long
    EXPECT_TRUE(control->acts.empty());

    endSession();
    round();
    ASSERT_EQ(h().status().leftovers.size(), 1u);
    EXPECT_EQ(h().status().leftovers[0].stopsInSeconds, 120);
    round(110);
    EXPECT_TRUE(control->acts.empty());
    round(10);
    EXPECT_EQ(control->pidsOf(Kind::terminate), (std::vector<pid_t>{serverPid}));
    EXPECT_TRUE(h().status().leftovers.empty());
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "vite");
    EXPECT_EQ(notices[0].why, "left running after its Claude Code session ended (idle 2 min)");
    EXPECT_EQ(notices[0].startedBy, "Claude Code");
    EXPECT_TRUE(events(tidied).empty()) << "said once it has ended, not when asked";

    control->gone.insert(serverPid);
    processes->remove(serverPid);
    h().step(steps::pendingStops);
    EXPECT_EQ(events(tidied).size(), 1u);
    EXPECT_EQ(control->pidsOf(Kind::terminate).size(), 1u);
}

TEST_F(Leftovers, AHeadsUpComesFirstAndTheStopWaitsForIt) {
    config.cleanup.enabled = true;
    config.alerts.warnBeforeStopMinutes = 2;
    round();
    endSession();
    round();
    round(120);  // quiet long enough: announced, held back
    EXPECT_EQ(events("Stopping vite (0.5 GB) in 2 minutes").size(), 1u);
    ASSERT_EQ(h().status().leftovers.size(), 1u);
    EXPECT_TRUE(h().status().leftovers[0].idleEnough);
    EXPECT_FALSE(h().status().leftovers[0].stopsInSeconds);
    round(60);
    EXPECT_TRUE(control->acts.empty());
    round(60);
    EXPECT_EQ(control->pidsOf(Kind::terminate), (std::vector<pid_t>{serverPid}));
}

// A heads-up is given only for what will really be stopped: a leftover that is a part of the
// desktop (the notification server, named by the bus, or a program the desktop's list names) is
// never announced, listed, suggested or stopped.
TEST_F(Leftovers, APartOfTheDesktopIsNeverAnnouncedListedOrStopped) {
    struct Case {
        std::string name;
        std::string program;
        bool server;  // the bus names it as the notification server
    };
    const std::vector<Case> cases{
        {"the notification server, by its process", "vite", true},
        {"a desktop part, by its name", "dunst", false},
    };
    for (const auto& c : cases) {
        for (bool cleanUp : {true, false}) {
            SCOPED_TRACE(c.name + (cleanUp ? ", clean-up on" : ", clean-up off"));
            afresh();
            addChild(serverPid, c.program, sessionPid, true);
            config.cleanup.enabled = cleanUp;
            config.alerts.warnBeforeStopMinutes = 2;
            config.calm.never.clear();  // the settings name nothing: the desktop is spared anyway
            make();
            if (c.server) h().noteNotificationServer(ProcessRef{serverPid, control->identify(serverPid)->start});
            round();
            endSession();
            for (int i = 0; i < 6; ++i) round(60);
            EXPECT_TRUE(events("Stopping " + c.program).empty());
            EXPECT_TRUE(events("left " + c.program + " running").empty());
            EXPECT_FALSE(h().status().headsUp);
            EXPECT_TRUE(h().status().leftovers.empty());
            EXPECT_TRUE(control->acts.empty());
        }
    }
}

TEST_F(Leftovers, WithCleanUpOffOneAlertWhileItStaysALeftover) {
    round();
    endSession();
    round();
    round(120);
    EXPECT_EQ(events(suggested).size(), 1u);
    round();
    round(60);
    EXPECT_EQ(events(suggested).size(), 1u);
    EXPECT_TRUE(control->acts.empty());

    // Busy again, then quiet again: it is pointed out anew.
    processes->table[serverPid].cpuTicks += FakeTable::ticksFor(50, 10);
    round();
    round(130);
    EXPECT_EQ(events(suggested).size(), 2u);
}

TEST_F(Leftovers, StopLeftoverStopsOnlyAFinishedSessionsRow) {
    round();
    h().handle(Command::stopLeftover(serverPid));
    EXPECT_TRUE(control->acts.empty()) << "its session still runs";

    endSession();
    round();
    h().handle(Command::stopLeftover(serverPid));
    EXPECT_EQ(control->pidsOf(Kind::terminate), (std::vector<pid_t>{serverPid}));
    EXPECT_TRUE(h().status().leftovers.empty());
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].why, "left running after its Claude Code session ended; stopped by you from Tolvar");
    control->gone.insert(serverPid);
    h().step(steps::pendingStops);
    EXPECT_EQ(events("Stopped vite, left running by a finished Claude Code session").size(), 1u);
}

// A real process group (a shell and its two children, the test's own) as a leftover: signalled as
// a whole while every member is a program of the finished session, else the planned processes one
// by one and never the stranger.
TEST_F(Leftovers, AProcessGroupGoesAsAWholeOnlyWhileAllItsMembersAreTheSessions) {
    for (bool stranger : {false, true}) {
        SCOPED_TRACE(stranger ? "a stranger joined the group" : "the session's own group");
        pid_t shell =
            startProgram({"/bin/sh", "-c", "sleep 300 & sleep 300 & wait"}, [] { return ::setpgid(0, 0) == 0; });
        std::optional<pid_t> joiner;
        ASSERT_TRUE(waitFor([&] { return ProcessGroups::members(shell).size() == 3; }, 5));
        if (stranger) {
            joiner = startProgram({"/bin/sleep", "300"}, [shell] { return ::setpgid(0, shell) == 0; });
            ASSERT_TRUE(waitFor([&] { return ProcessGroups::members(shell).size() == 4; }, 5));
        }
        afresh();
        for (const auto& member : ProcessGroups::members(shell)) {
            control->starts[member.pid] = member.start;
            if (joiner && member.pid == *joiner) continue;  // no program of the session
            addChild(member.pid, member.pid == shell ? "devserver" : "worker", member.pid == shell ? sessionPid : shell,
                     member.pid == shell);
        }
        config.cleanup.enabled = true;
        config.cleanup.afterMinutes = 0;
        round();
        endSession();
        round();

        if (!stranger) {
            ASSERT_EQ(control->acts.size(), 1u);
            EXPECT_EQ(control->acts[0].kind, Kind::signalGroup);
            EXPECT_EQ(control->acts[0].process.pid, shell);
            EXPECT_EQ(control->acts[0].signal, SIGTERM);
        } else {
            EXPECT_TRUE(control->pidsOf(Kind::signalGroup).empty());
            auto terminated = control->pidsOf(Kind::terminate);
            EXPECT_EQ(terminated.size(), 3u);
            EXPECT_EQ(std::count(terminated.begin(), terminated.end(), shell), 1);
            EXPECT_EQ(std::count(terminated.begin(), terminated.end(), *joiner), 0) << "never the stranger";
        }
        ::kill(-shell, SIGKILL);
        ::waitpid(shell, nullptr, 0);
        if (joiner) ::waitpid(*joiner, nullptr, 0);
    }
}

// A member of the leftover's group that is busy, or whose own stop is still counting down, is no
// part of the plan: the group is not signalled as a whole, and only the planned process is asked.
TEST_F(Leftovers, ABusyMemberOfTheGroupKeepsItFromGoingAsAWhole) {
    for (bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "a busy server with its own countdown" : "a busy helper process");
        pid_t shell = startProgram({"/bin/sh", "-c", "sleep 300 & wait"}, [] { return ::setpgid(0, 0) == 0; });
        ASSERT_TRUE(waitFor([&] { return ProcessGroups::members(shell).size() == 2; }, 10));
        afresh();
        pid_t busy = 0;
        for (const auto& member : ProcessGroups::members(shell)) {
            control->starts[member.pid] = member.start;
            if (member.pid == shell) {
                addChild(shell, "devserver", sessionPid, true);
            } else {
                busy = member.pid;
                addChild(busy, "builder", shell, listening);
            }
        }
        config.cleanup.enabled = true;
        round();
        endSession();
        for (int i = 0; i < 14 && control->acts.empty(); ++i) {
            processes->table[busy].cpuTicks += FakeTable::ticksFor(50, 10);
            round();
        }
        EXPECT_TRUE(control->pidsOf(Kind::signalGroup).empty());
        EXPECT_EQ(control->pidsOf(Kind::terminate), (std::vector<pid_t>{shell}));
        if (listening) {
            auto row = std::find_if(h().status().leftovers.begin(), h().status().leftovers.end(),
                                    [&](const Leftover& l) { return l.pid == busy; });
            ASSERT_NE(row, h().status().leftovers.end());
            EXPECT_TRUE(row->stopsInSeconds) << "its own countdown goes on";
        }
        ::kill(-shell, SIGKILL);
        ::waitpid(shell, nullptr, 0);
    }
}
