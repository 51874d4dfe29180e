/*
 * Drives a ServiceRunner through starts, ends, stops, restarts, waits and updates with no real
 * process and no real time. A test changes the fake's processes or moves the manual clock, drains
 * the queue, and then reads the runner's status, the events it told and the launches and signals
 * the fake recorded. The end of a process reaches the runner through that queue, so a check made
 * before draining still sees the old state. The last test needs no fixture and checks the back-off
 * rule alone.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>

#include "FakeServiceProcesses.hpp"
#include "TempHome.hpp"
#include "foundation/Paths.hpp"
#include "services/ServiceRunner.hpp"

using namespace tolvar;
using namespace tolvar::test;
using State = ServiceStatus::State;
using Level = ServiceRunner::Level;
using Sent = FakeServiceProcesses::Sent;

namespace {

// A runner on a manual brain queue whose clock the test moves; the fake plays the processes.
class Runner : public ::testing::Test {
protected:
    TempHome home;
    // Shared by the queue and the fake, so timers and process times agree. Members are built in
    // the order written, which is why it stands above both.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
    SerialQueue queue{"tolvar.brain", SerialQueue::Manual{clock}};
    std::shared_ptr<FakeServiceProcesses> fake = std::make_shared<FakeServiceProcesses>(queue, clock);
    FakeServiceProcesses& processes = *fake;
    // Oldest first, from every runner made in the test: two runners share this list and the
    // counters below.
    std::vector<std::pair<Level, std::string>> events;
    int changes = 0;
    // Counts the calls of `ended`; the flag that comes with the call is ignored.
    int endings = 0;
    // Copied out each time a runner asks for its blockers, so a test changes the answer simply by
    // assigning here.
    std::vector<std::string> blockedBy;

    // Watches released by the runners go on the queue; they are let go while the fake lives.
    ~Runner() override { queue.runUntilIdle(); }

    // A fixed offset on the manual clock: clock 1000 reads as 1.7e9 + 1000, and a pause in clock
    // seconds is the same difference in dates.
    Date now() const { return Date{1.7e9 + clock->now()}; }

    // Services made here share the id "w1", and so one log path, unless the test sets another id.
    static Service web(std::vector<std::string> command = {"sleep", "1000"}) {
        Service s("w1", "Web");
        s.command = std::move(command);
        return s;
    }

    // The callbacks hold a bare `this`. That works because runners are locals of the test body and
    // go before the fixture does.
    std::shared_ptr<ServiceRunner> make(const Service& service) {
        auto r = ServiceRunner::make(
            service, [this](Level level, const std::string& text) { events.emplace_back(level, text); },
            fake->machine(), queue, [this] { return now(); });
        r->changed = [this] { ++changes; };
        r->ended = [this](bool) { ++endings; };
        r->blockers = [this](const Service&) { return blockedBy; };
        return r;
    }

    // Moves the clock on and runs what came due.
    void pass(double seconds) {
        // Work already queued runs before the clock moves, so the timers it sets count from the
        // old time and not from the first step.
        queue.runUntilIdle();
        const double from = clock->now();
        // The 1e-9 keeps a rounding error in the division from adding a step: 5.1 s must give 102
        // steps even if the quotient comes out a hair above 102.
        const int steps = static_cast<int>(std::ceil(seconds / 0.05 - 1e-9));
        for (int i = 1; i <= steps; ++i) {
            // Each time is worked out from the start, not added up, and the last step lands on the
            // exact end, so errors don't pile up over long passes. Small steps let a timer run
            // near its due time, so that one it sets in turn isn't counted from the end of the
            // whole pass.
            clock->set(i == steps ? from + seconds : from + i * 0.05);
            queue.runUntilIdle();
        }
    }
    // Due dates compared to the microsecond.
    static void expectDue(std::optional<Date> due, Date want) {
        // A failed ASSERT leaves only this helper: it guards the dereference below, while the
        // calling test goes on.
        ASSERT_TRUE(due);
        // Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so the same date summed in
        // another order can differ in its last digits.
        EXPECT_NEAR(due->seconds, want.seconds, 1e-5);
    }
    size_t launchCount() const { return processes.launches.size(); }
    std::string lastEvent() const { return events.empty() ? "" : events.back().second; }
    // Matches the whole text at any place in the list, for events that a later one has already
    // followed.
    bool logged(const std::string& text) const {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.second == text; });
    }
    // The pause before the launch that follows (checked to the 50 ms step of `pass`).
    double pauseUntilNextLaunch(double limit = 120) {
        // Compares with the count at the call, so earlier launches don't matter. If none follows,
        // the result is about `limit`, which fails the caller's check instead of looping for ever.
        size_t before = launchCount();
        double waited = 0;
        while (launchCount() == before && waited < limit) {
            pass(0.05);
            waited += 0.05;
        }
        return waited;
    }
};

}  // namespace

// The words of the command are joined into one shell line. A word with a quote in it is wrapped in
// single quotes and its own quote written as '\'', so "it's" reaches the program unchanged. `exec`
// puts the program in the shell's place, so the pid recorded below is the program's own.
TEST_F(Runner, StartsThroughTheLoginShellWithItsPathLogAndEnvironment) {
    Service s = web({"python3", "-m", "http.server", "it's"});
    s.environment = {{"PORT", "8080"}};
    s.directory = "/srv/web";
    auto r = make(s);
    r->startOrAdopt(std::nullopt);
    ASSERT_EQ(launchCount(), 1u);
    const auto& launch = processes.launches[0];
    EXPECT_EQ(launch.program, "/bin/zsh");
    // The profile the login shell runs may set PATH anew: the service's is set after it.
    EXPECT_EQ(launch.arguments,
              (std::vector<std::string>{"-l", "-c",
                                        "export PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin; "
                                        "exec python3 -m http.server 'it'\\''s'"}));
    EXPECT_EQ(launch.directory, "/srv/web");
    EXPECT_EQ(launch.environment.at("PATH"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(launch.environment.at("PORT"), "8080");
    EXPECT_EQ(launch.environment.at("HOME"), "/home/me");
    EXPECT_EQ(launch.logPath, Paths::serviceLog("w1"));

    std::int32_t pid = processes.lastPid();
    EXPECT_EQ(lastEvent(), "Started Web (pid " + std::to_string(pid) + ")");
    EXPECT_EQ(r->status.state, State::starting);
    EXPECT_EQ(r->status.pid, pid);
    EXPECT_EQ(r->status.since, now());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(r->isRunning());

    // A launch counts as running only after it has lasted a while: still starting at 5.1 s,
    // running by 5.3 s. Launch and turn are the two changes told.
    pass(5.1);
    EXPECT_EQ(r->status.state, State::starting);
    pass(0.2);
    EXPECT_EQ(r->status.state, State::running);
    EXPECT_EQ(changes, 2);

    // A service may set its own PATH.
    Service own = web();
    own.id = "w2";
    own.environment = {{"PATH", "/mine"}};
    // The runner is a temporary and gone after this statement; the check reads the fake's record,
    // which outlives it.
    make(own)->start(false);
    EXPECT_EQ(processes.launches.back().environment.at("PATH"), "/mine");
}

TEST_F(Runner, AnEndIsRepairedAfterAGrowingPauseThatAGoodRunResets) {
    auto r = make(web());
    r->start(true);
    // The pause doubles with each failure in a row: 2, 4, 8, 16, 32, and then 64 is cut to 60. The
    // runs of half a second between the ends are too short to reset the count.
    const double pauses[] = {2, 4, 8, 16, 32, 60, 60};
    for (int i = 0; i < 7; ++i) {
        pass(0.5);
        processes.exit(processes.lastPid(), 3);
        queue.runUntilIdle();
        EXPECT_EQ(r->status.state, State::restarting);
        EXPECT_EQ(r->status.lastExit, "stopped with code 3");
        // Counted when the end is seen, not at the new launch: after the first end it is 1 while
        // only one launch has been made.
        EXPECT_EQ(r->status.restarts, i + 1);
        EXPECT_FALSE(r->status.pid);
        EXPECT_EQ(lastEvent(),
                  "Web stopped (code 3); starting again in " + std::to_string(static_cast<int>(pauses[i])) + " s");
        EXPECT_EQ(events.back().first, Level::warning);
        expectDue(r->nextStart(), now() + pauses[i]);
        EXPECT_NEAR(pauseUntilNextLaunch(), pauses[i], 0.06) << i;
    }
    // A run longer than 300 s starts the back-off from the beginning.
    pass(301);
    EXPECT_EQ(r->status.state, State::running);
    processes.exit(processes.lastPid(), 0);  // an end with status 0 is repaired just the same
    queue.runUntilIdle();
    EXPECT_EQ(lastEvent(), "Web stopped (code 0); starting again in 2 s");
    // The long run set the count back to 0 and this end made it 1. Without the reset it would be 8
    // and the pause 60 s.
    EXPECT_EQ(r->failures(), 1);
}

TEST_F(Runner, AProgramThatCannotStartFailsAndIsTriedAgainAfterAtLeastThirtySeconds) {
    auto r = make(web({}));
    r->start(true);
    EXPECT_EQ(launchCount(), 0u);
    EXPECT_EQ(r->status.state, State::failed);
    EXPECT_EQ(r->status.lastExit, "Can't start Web: no command set not found");
    EXPECT_EQ(events.back(), std::make_pair(Level::alert, std::string("Can't start Web: no command set not found")));
    // The back-off still counts but never goes below 30 s here: failures 1 to 4 would give 2, 4, 8
    // and 16 and are raised to 30, the fifth gives 32, the sixth 60.
    const double pauses[] = {30, 30, 30, 30, 32, 60};
    for (double pause : pauses) {
        expectDue(r->nextStart(), now() + pause);
        size_t before = events.size();
        // Stops just short of the due time to show that nothing is tried early; the last 0.1 s
        // then brings the attempt.
        pass(pause - 0.1);
        EXPECT_EQ(events.size(), before);
        pass(0.1);
        EXPECT_EQ(events.size(), before + 1);  // tried again, failed again
    }
    // The first attempt and the six in the loop. Restarts stay at 0 because no process ever ran
    // and ended.
    EXPECT_EQ(r->failures(), 7);
    EXPECT_EQ(r->status.restarts, 0);
}

TEST_F(Runner, TunnelsAndRefusedLaunchesSayWhy) {
    Service tunnel("t1", "Tunnel");
    tunnel.kind = Service::Kind::cloudflareTunnel;
    tunnel.tunnelName = "site";
    auto t = make(tunnel);
    t->start(true);
    EXPECT_EQ(lastEvent(), "Can't start Tunnel: cloudflared not found");

    processes.executables.insert("/usr/local/bin/cloudflared");
    // The 30 s pause of the failed start is still pending here; the update doesn't wait for it.
    t->update(tunnel);  // not running: started again at once
    ASSERT_EQ(launchCount(), 1u);
    // A tunnel's program is run directly by its full path, not through the login shell that runs a
    // command.
    EXPECT_EQ(processes.launches[0].program, "/usr/local/bin/cloudflared");
    EXPECT_EQ(processes.launches[0].arguments, (std::vector<std::string>{"tunnel", "--no-autoupdate", "run", "site"}));

    auto r = make(web());
    // Here the program is asked for but the launch itself is refused; the reason is told word for
    // word and the pause has the same floor of 30 s.
    processes.failNextLaunch = "No such file or directory";
    r->start(true);
    EXPECT_EQ(r->status.state, State::failed);
    EXPECT_EQ(lastEvent(), "Can't start Web: No such file or directory");
    expectDue(r->nextStart(), now() + 30);
}

TEST_F(Runner, AnOnDemandServiceThatEndsIsLeftOffAndReported) {
    Service s = web();
    s.onDemand = true;
    auto r = make(s);
    // With nothing to adopt, `ended` is called although no process was launched, so the owner
    // learns that the service is off.
    r->startOrAdopt(std::nullopt);  // no copy runs: the helper switches it off
    EXPECT_EQ(endings, 1);
    EXPECT_EQ(launchCount(), 0u);

    r->start(true);
    processes.end(processes.lastPid(), Termination{true, 15});
    queue.runUntilIdle();
    EXPECT_EQ(r->status.state, State::stopped);
    EXPECT_EQ(r->status.lastExit, "stopped with code 15");
    EXPECT_EQ(events.back(),
              std::make_pair(Level::info,
                             std::string("Web stopped (code 15). It runs only when asked, so Tolvar leaves it off.")));
    EXPECT_EQ(endings, 2);
    // Twice the longest pause, so a restart wrongly left pending would have shown.
    pass(120);
    EXPECT_EQ(launchCount(), 1u);
}

TEST_F(Runner, ACopyStartedOutsideIsWatchedAndReplacedWhenItStops) {
    Service s = web({"node", "server.js", "--port", "3000"});
    std::int32_t mine =
        processes.add({"node", "server.js", "--port", "3000"}, processes.self());  // the helper's own child
    // The command still matches with a full path to the program and an extra option among its
    // arguments. The process above matches exactly but is passed over because its parent is the
    // helper.
    std::int32_t copy = processes.add({"/usr/bin/node", "--inspect=9229", "server.js", "--port", "3000"}, 1);
    auto r = make(s);
    r->start(true);
    EXPECT_EQ(launchCount(), 0u);
    EXPECT_EQ(r->status.pid, copy);
    EXPECT_NE(r->status.pid, mine);
    EXPECT_EQ(r->status.adopted, true);
    EXPECT_EQ(r->status.state, State::running);
    // The copy's own start time, not the moment it was found.
    EXPECT_EQ(r->status.since, Date{static_cast<double>(processes.proc(copy).start)});
    EXPECT_EQ(lastEvent(),
              "Web was already running outside Tolvar (pid " + std::to_string(copy) +
                  "). Tolvar watches that copy instead of starting a second one, and starts its own if it stops.");

    processes.exit(copy, 0);
    queue.runUntilIdle();
    EXPECT_EQ(launchCount(), 1u);  // at once, without a pause
    EXPECT_EQ(r->status.restarts, 1);
    // The end of an outside copy isn't held against the service: it counts as a restart but not as
    // a failure, so a later crash of Tolvar's own process begins with the shortest pause.
    EXPECT_EQ(r->failures(), 0);
    EXPECT_EQ(r->status.lastExit, "the copy started outside Tolvar stopped");
    EXPECT_FALSE(r->status.adopted);
    EXPECT_TRUE(logged("Web (the copy started outside Tolvar, pid " + std::to_string(copy) +
                       ") stopped; Tolvar starts its own"));
}

TEST_F(Runner, AnotherUsersProcessWithTheSameCommandIsNoCopy) {
    Service s = web({"node", "server.js", "--port", "3000"});
    std::int32_t theirs = processes.add({"node", "server.js", "--port", "3000"}, 1);
    processes.belongsToAnother(theirs);
    for (bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "runs when asked" : "runs all the time");
        s.onDemand = onDemand;
        // The first round launches a process, so the second must count from there and not from 0.
        const size_t before = launchCount();
        auto r = make(s);
        r->startOrAdopt(std::nullopt);
        EXPECT_NE(r->status.pid, theirs);
        EXPECT_FALSE(r->status.adopted);
        EXPECT_EQ(launchCount() - before, onDemand ? 0u : 1u) << "the user's own copy starts";
        r->stop();
        queue.runUntilIdle();
    }
    EXPECT_TRUE(processes.sentTo(theirs).empty()) << "never signalled";
    EXPECT_TRUE(processes.isAlive(theirs));
}

TEST_F(Runner, AProcessKeptFromAnEarlierHelperIsAdoptedAndRestartedWithTheBackOff) {
    std::int32_t kept = processes.add({"sleep", "1000"}, 1);
    auto r = make(web());
    // The pid handed over marks the process as the service's own, so `adopted` stays false and its
    // end goes through the back-off, unlike that of a copy found outside.
    r->startOrAdopt(kept);
    EXPECT_EQ(launchCount(), 0u);
    EXPECT_FALSE(r->status.adopted);
    EXPECT_EQ(r->status.pid, kept);
    EXPECT_EQ(lastEvent(),
              "Web kept running while Tolvar restarted (pid " + std::to_string(kept) + "); Tolvar carries on with it");
    processes.exit(kept, 1);
    queue.runUntilIdle();
    // No code is told although the process ended with 1: the helper isn't its parent, and an exit
    // status goes only to the parent.
    EXPECT_EQ(lastEvent(), "Web stopped; starting again in 2 s");
    EXPECT_EQ(r->status.lastExit, "stopped");
    EXPECT_EQ(r->status.state, State::restarting);
    EXPECT_NEAR(pauseUntilNextLaunch(), 2, 0.06);

    // Gone before its watch began: handled as ended at once.
    auto other = make(web());
    std::int32_t gone = processes.add({"sleep", "1000"}, 1);
    processes.exit(gone, 0);
    other->startOrAdopt(gone);
    EXPECT_EQ(other->status.state, State::restarting);
}

TEST_F(Runner, StopEndsTheWholeGroupAndKillsWhatIgnoresTheRequestAfterTheGrace) {
    auto r = make(web());
    r->start(true);
    // Gets past the turn from starting to running, so that its change isn't counted among those of
    // the stop.
    pass(6);
    std::int32_t pid = processes.lastPid();
    processes.proc(pid).ignoresTerm = true;
    std::int32_t worker = processes.addChild(pid);
    std::int32_t stubborn = processes.addChild(worker, true);
    int before = changes;
    r->stop();
    EXPECT_EQ(r->status.state, State::stopped);
    // The status lets go of the pid at once, though the process lives on until the grace is over;
    // `pruneLeaving` tells whether something is still on its way out.
    EXPECT_FALSE(r->status.pid);
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(processes.sentTo(pid), (std::vector<Sent>{{pid, SIGTERM, true}}));  // the group, once
    EXPECT_FALSE(processes.isAlive(worker));
    EXPECT_TRUE(processes.isAlive(stubborn));
    EXPECT_TRUE(r->pruneLeaving());

    // Brackets the grace of 5 s: the process and its stubborn grandchild live at 4.9 s and are
    // gone at 5.1 s.
    pass(4.9);
    EXPECT_TRUE(processes.isAlive(pid));
    pass(0.2);
    EXPECT_FALSE(processes.isAlive(pid));
    EXPECT_FALSE(processes.isAlive(stubborn));
    queue.runUntilIdle();
    EXPECT_FALSE(r->pruneLeaving());
    EXPECT_GT(changes, before + 1);  // told again once the last of them had gone
    pass(120);
    EXPECT_EQ(launchCount(), 1u);  // no end of it was repaired
    EXPECT_EQ(r->status.state, State::stopped);
}

TEST_F(Runner, AStopCancelsAPendingRestartAndAWaitRecheck) {
    auto r = make(web());
    r->start(true);
    processes.exit(processes.lastPid(), 3);
    queue.runUntilIdle();
    ASSERT_TRUE(r->nextStart());
    r->stop();
    EXPECT_FALSE(r->nextStart());
    pass(5);
    EXPECT_EQ(launchCount(), 1u);

    blockedBy = {"DB"};
    auto waiting = make(web());
    waiting->start(true);
    EXPECT_EQ(waiting->status.state, State::waiting);
    waiting->stop();
    // Nothing blocks the service any more, so a re-check left over from the wait would launch it
    // at 30 s; 31 s goes past that. The one launch counted is the first runner's.
    blockedBy.clear();
    pass(31);
    EXPECT_EQ(launchCount(), 1u);
    EXPECT_EQ(waiting->status.state, State::stopped);
}

TEST_F(Runner, RestartKillsWhatIgnoresSigtermAfterTheGraceAndStartsAtOnce) {
    processes.ignoreTermOnLaunch = true;
    auto r = make(web());
    r->start(true);
    // One crash first, so that the failure count is 1 and its return to 0 below comes from the
    // restart.
    processes.exit(processes.lastPid(), 3);
    queue.runUntilIdle();
    pass(2.1);
    ASSERT_EQ(launchCount(), 2u);
    std::int32_t old = processes.lastPid();
    // Set before the restart, so only the old process ignores SIGTERM and the new one doesn't.
    processes.ignoreTermOnLaunch = false;
    r->restart();
    // The restart waits out the grace within the call, unlike `stop`, which leaves the rest to a
    // timer. SIGTERM goes to the group, SIGKILL to the process that is left.
    EXPECT_DOUBLE_EQ(processes.waited, ServiceRunner::grace);
    EXPECT_EQ(processes.sentTo(old), (std::vector<Sent>{{old, SIGTERM, true}, {old, SIGKILL, false}}));
    EXPECT_FALSE(processes.isAlive(old));
    ASSERT_EQ(launchCount(), 3u);
    EXPECT_EQ(r->failures(), 0);
    EXPECT_FALSE(r->nextStart());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].second, "Restarting Web");
    EXPECT_EQ(lastEvent(), "Started Web (pid " + std::to_string(processes.lastPid()) + ")");
    queue.runUntilIdle();
    EXPECT_EQ(r->status.state, State::starting);  // the old end was not taken for a crash
    // Still the one from the crash: a restart that was asked for isn't counted.
    EXPECT_EQ(r->status.restarts, 1);
}

TEST_F(Runner, WaitsForWhatItNeedsTellingEachNewListOnce) {
    blockedBy = {"DB"};
    auto r = make(web());
    r->start(true);
    EXPECT_EQ(r->status.state, State::waiting);
    EXPECT_EQ(r->status.waitingFor, std::vector<std::string>{"DB"});
    EXPECT_EQ(lastEvent(), "Web waits for DB before it starts");
    size_t told = events.size();
    int changed = changes;
    // Same list, same state: neither an event nor a change is told a second time.
    r->start(true);
    EXPECT_EQ(events.size(), told);
    EXPECT_EQ(changes, changed);

    blockedBy = {"DB", "Cache"};
    pass(30);  // the wait re-check
    EXPECT_EQ(lastEvent(), "Web waits for DB, Cache before it starts");
    EXPECT_EQ(launchCount(), 0u);

    blockedBy.clear();
    // Each re-check comes 30 s after the one before, so clearing the list starts nothing by
    // itself: still waiting at 29 s, launched by 30.1 s.
    pass(29);
    EXPECT_EQ(launchCount(), 0u);
    pass(1.1);
    EXPECT_EQ(launchCount(), 1u);
    EXPECT_FALSE(r->status.waitingFor);
}

TEST_F(Runner, UpdateRestartsOnlyForWhatItRunsAndFollowsTheSwitch) {
    Service s = web();
    auto r = make(s);
    r->start(true);
    Service renamed = s;
    renamed.name = "Shop";
    // Name and health URL are no part of what is launched, so the process keeps running; the
    // environment changed further down is, and replaces it.
    renamed.healthURL = "http://localhost:1/";
    r->update(renamed);
    EXPECT_EQ(launchCount(), 1u);
    EXPECT_EQ(r->status.name, "Shop");

    Service env = renamed;
    env.environment["X"] = "1";
    r->update(env);
    EXPECT_EQ(launchCount(), 2u);
    EXPECT_TRUE(logged("Restarting Shop"));

    Service off = env;
    off.enabled = false;
    r->update(off);
    EXPECT_EQ(r->status.state, State::stopped);
    EXPECT_FALSE(r->status.enabled);
    EXPECT_FALSE(processes.isAlive(processes.lastPid()));
    r->startOrAdopt(std::nullopt);  // a disabled runner does nothing
    r->start(true);
    EXPECT_EQ(launchCount(), 2u);

    // Switching the service on again launches it within the update, with no separate start.
    r->update(env);
    EXPECT_EQ(launchCount(), 3u);
    EXPECT_EQ(r->failures(), 0);
    EXPECT_TRUE(r->status.enabled);
}

TEST_F(Runner, TakenOffWatchItKeepsRunning) {
    auto r = make(web());
    r->start(true);
    std::int32_t pid = processes.lastPid();
    r->takeOffWatch();
    EXPECT_EQ(lastEvent(), "Web taken off watch; it keeps running, and Tolvar no longer starts it again or at login");
    EXPECT_TRUE(processes.isAlive(pid));
    EXPECT_TRUE(processes.sent.empty());

    auto idle = make(web({}));
    idle->takeOffWatch();
    EXPECT_EQ(lastEvent(), "Web taken off watch (it wasn't running); Tolvar no longer starts it");

    // A container service: only the attached client goes; the container stays.
    Service c = web({"docker", "start", "-a", "db"});
    c.container = "db";
    auto container = make(c);
    container->start(true);
    std::int32_t client = processes.lastPid();
    container->takeOffWatch();
    // An attached docker client passes the signals it can catch on to the container. SIGKILL can't
    // be caught, so it ends the client alone, where SIGTERM could stop the database as well.
    EXPECT_EQ(processes.sentTo(client), (std::vector<Sent>{{client, SIGKILL, false}}));
    EXPECT_TRUE(processes.containersStopped.empty());

    // A copy started outside is never touched.
    Service n = web({"node", "server.js"});
    // Names a container too, to show that being started outside counts for more: no client is
    // killed here.
    n.container = "db";
    std::int32_t copy = processes.add({"node", "server.js"}, 1);
    auto outside = make(n);
    outside->start(true);
    outside->takeOffWatch();
    EXPECT_TRUE(processes.sentTo(copy).empty());
}

TEST_F(Runner, RestartingAContainerServiceStopsTheContainerFirst) {
    Service c = web({"docker", "start", "-a", "db"});
    c.container = "db";
    auto r = make(c);
    r->start(true);
    // The fake keeps the container's stop open until `finishContainerStops`, which holds the
    // runner between the stop and the new launch.
    processes.holdContainerStops = true;
    r->restart();
    EXPECT_EQ(processes.containersStopped, std::vector<std::string>{"db"});
    EXPECT_TRUE(r->stopping());
    EXPECT_EQ(launchCount(), 1u);
    // Neither a call to start nor 60 s of timers may launch while the stop is open, or the new
    // client would attach to a container that is about to go.
    r->startIfWaiting();
    pass(60);
    EXPECT_EQ(launchCount(), 1u);
    processes.finishContainerStops();
    queue.runUntilIdle();
    EXPECT_EQ(launchCount(), 2u);
    EXPECT_FALSE(r->stopping());
}

TEST_F(Runner, AnIdThatCannotNameAFileLogsNothingAndSaysSoOnce) {
    // The log's name is "service-" + id + ".log", and one name holds at most 255 bytes.
    const std::string longest(255 - std::string("service-.log").size(), 'a');
    // The fixed part takes 12 bytes, so `longest` has 243 and its file name exactly 255; one byte
    // more is refused.
    struct Case {
        std::string id;
        bool logged;
    } cases[] = {{"../up", false},
                 {"a/b", false},
                 {"a\nb", false},
                 {"", false},
                 {"..", false},
                 {longest + "a", false},
                 {std::string(4000, 'x'), false},
                 {longest, true},
                 {"web", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.substr(0, 20) + " (" + std::to_string(c.id.size()) + " bytes)");
        // Launches and events are counted per case, so what the case before left is dropped.
        processes.launches.clear();
        events.clear();
        Service s = web();
        s.id = c.id;
        auto r = make(s);
        r->start(true);
        ASSERT_EQ(launchCount(), 1u);
        // An id that can't be used costs only the log: the service is launched all the same,
        // without a log path.
        EXPECT_EQ(processes.launches[0].logPath.has_value(), c.logged);
        EXPECT_EQ(logged("Web's output isn't kept: its id can't be part of a log file's name"), !c.logged);
        processes.exit(processes.lastPid(), 1);
        // Covers the 2 s pause after the first failure. The second launch has no log either but
        // must not tell it again, which the count below checks.
        pass(3);
        EXPECT_EQ(launchCount(), 2u);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const auto& e) { return e.second.find("output isn't kept") != std::string::npos; }),
                  c.logged ? 0 : 1);
        r->stop();
        queue.runUntilIdle();
    }
}

TEST(ServiceRunnerDelay, TwoToThePowerOfTheFailuresUpToAMinute) {
    // Counts below 1 are treated as 1, so 0 and -3 give 2 s; from 6 on the power (64, and 512 for
    // 9) is cut to 60.
    const std::pair<int, double> cases[] = {{0, 2},  {1, 2},  {2, 4},  {3, 8}, {4, 16},
                                            {5, 32}, {6, 60}, {9, 60}, {-3, 2}};
    for (auto [failures, delay] : cases) EXPECT_EQ(ServiceRunner::restartDelay(failures), delay) << failures;
}
