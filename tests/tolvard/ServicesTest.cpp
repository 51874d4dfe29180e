// The helper's side of the user's services, in-process: runners on a manual brain queue whose
// clock the test moves, processes played by a fake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "FakeMachine.hpp"
#include "FakeServiceProcesses.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "relief/Notices.hpp"
#include "services/ServicePids.hpp"
#include "services/ServiceRunner.hpp"

using namespace tolvar;
using namespace tolvar::test;
using State = ServiceStatus::State;

namespace {

// The command is the same for services built here, so a fake process running "sleep 1000" can pass
// for a copy of any of them. Tests that need to tell services apart by command set another one
// afterwards, as the Node one does.
Service svc(std::string id, std::string name, std::vector<std::string> needs = {}, std::string group = "") {
    Service s(std::move(id), std::move(name));
    s.command = {"sleep", "1000"};
    s.needs = std::move(needs);
    s.group = std::move(group);
    return s;
}

// Member order matters: the queue is built on the clock and the fake on both, and the temporary
// home comes first so that it goes last. The tests drive the helper by hand, calling syncRunners,
// tick, step or perform and then moving the clock with pass.
class HelperServices : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
    // In manual mode queued work waits for runUntilIdle, so a test decides when timers fire and
    // never sleeps.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("tolvar.brain", SerialQueue::Manual{clock});
    std::shared_ptr<FakeServiceProcesses> fake = std::make_shared<FakeServiceProcesses>(*queue, clock);
    // A test that sets this has to do so before makeHelper, because newHelper picks the table when
    // it builds the seams.
    std::shared_ptr<ProcessSource> processTable;  // none: the fake's own table
    FakeMachine machine;                          // the rest of what the helper reads and uses
    std::unique_ptr<Helper> helper;

    // Work still queued runs while the helper exists; the second drain takes whatever its
    // destruction queued. Both happen before the members go, so the home folder and the clock are
    // still there for that work.
    ~HelperServices() override {
        queue->runUntilIdle();
        helper.reset();
        queue->runUntilIdle();
    }

    // The services go through the settings file rather than straight into the helper, so saving
    // and loading are exercised too. Nothing is launched here: a test can still write a pid file
    // or break the settings before it calls syncRunners or start.
    void makeHelper(std::vector<Service> services) {
        Paths::ensure();
        Config config = quietConfig();
        config.services = std::move(services);
        ASSERT_TRUE(config.save(Paths::config()).ok());
        helper = newHelper();
    }
    // The services' processes played by the fake, on the brain queue; the rest on the fake machine.
    std::unique_ptr<Helper> newHelper() {
        // The calendar date follows the manual clock, so both move together: with the clock at
        // 1000 it is 1,700,001,000 seconds. The lambda holds the fixture's address, so the helper
        // must not outlive the fixture.
        Helper::Seams seams = machine.seams([this] { return Date{1.7e9 + clock->now()}; });
        seams.control = fake->control;
        seams.processes = processTable ? processTable : fake->table;
        seams.services = fake;
        return std::make_unique<Helper>(queue, std::move(seams));
    }
    // Moves the clock in steps of 0.1 s and drains the queue after each, so a timer set by work
    // along the way can still fire within the same call. Work already queued runs first, at the
    // old time.
    void pass(double seconds) {
        queue->runUntilIdle();
        const double from = clock->now();
        // For 5.3 s this gives 53 steps. Taking off 1e-9 keeps a quotient that rounding left just
        // above a whole number from adding a step.
        const int steps = static_cast<int>(std::ceil(seconds / 0.1 - 1e-9));
        for (int i = 1; i <= steps; ++i) {
            // The last step lands on the exact end instead of a multiple of 0.1, so a length such
            // as 0.25 s takes 3 steps and ends at 0.25, not 0.3.
            clock->set(i == steps ? from + seconds : from + i * 0.1);
            queue->runUntilIdle();
        }
    }
    // The status keeps its newest event first; reading it backwards gives oldest first, so back()
    // is the latest event and positions can be compared as times.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto it = helper->status().events.rbegin(); it != helper->status().events.rend(); ++it)
            out.push_back(it->text);
        return out;
    }
    // Compares whole texts, so a change of a single character in a message fails the test.
    bool logged(const std::string& text) const {
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Throws when the id has no runner, which ends the test with an error. The reference points
    // into the helper's own map and is good only while that runner stays there.
    const ServiceRunner& runner(const std::string& id) const { return *helper->runners().at(id); }
    // Gives 0 when the runner has no process, so a service that didn't launch can't be mistaken
    // for one of the fake's pids.
    std::int32_t pidOf(const std::string& id) const { return runner(id).status.pid.value_or(0); }
    // Reads the file anew each time, so it shows what was written to disk; helper->config() shows
    // what the helper has in use.
    Config saved() const { return Config::load(Paths::config()).config; }
};

// Fits only the service web with launches failing as "no such program"; a test that uses it has to
// set failLaunches to that very text, or the count stays at 0.
std::string downText() {
    return "Web is down (Can't start Web: no such program). Tolvar keeps trying to start it; its log is " +
           Paths::tilde(Paths::serviceLog("web")) + ".";
}

// The health step run by hand after the clock jumped (what came due runs first).
class HealthStep : public HelperServices {
protected:
    void startWith(std::vector<Service> services) {
        makeHelper(std::move(services));
        helper->syncRunners();
    }
    static Service web(bool enabled = true) {
        Service s = svc("web", "Web");
        s.enabled = enabled;
        return s;
    }
    // Unlike pass, this is one jump: timers due in between all run at the new time. The health
    // step then sees their results, and the last drain runs what the step itself queued.
    void stepAfter(double seconds) {
        clock->set(clock->now() + seconds);
        queue->runUntilIdle();
        helper->step(steps::health);
        queue->runUntilIdle();
    }
    // Urgent alerts said, as the event log holds them (the status record keeps only the latest).
    int said(const std::string& text) const {
        // Compares the end of each line, so whatever the log puts before the mark doesn't matter.
        // A log that doesn't exist yet counts as 0 alerts.
        int n = 0;
        for (const auto& line : splitLines(readFile(Paths::events()).value_or("")))
            if (line.ends_with("[alert] " + text)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(HelperServices, NeededServicesStartFirstAndABatchSwitchedOffStopsInReverse) {
    // Listed out of order on purpose: api needs cache, cache needs db.
    makeHelper({svc("cache", "Cache", {"db"}), svc("api", "API", {"Cache"}), svc("db", "DB")});
    helper->syncRunners();
    // A need may name a service by id ("db") or by name ("Cache"); the message shows the name in
    // both cases.
    EXPECT_TRUE(logged("Cache waits for DB before it starts"));
    EXPECT_TRUE(logged("API waits for Cache before it starts"));
    ASSERT_EQ(fake->launchedPids.size(), 1u);
    EXPECT_EQ(pidOf("db"), fake->launchedPids[0]);

    pass(5.3);  // db counts as running after its launch check; cache may start
    ASSERT_EQ(fake->launchedPids.size(), 2u);
    EXPECT_EQ(pidOf("cache"), fake->launchedPids[1]);
    pass(5.3);
    ASSERT_EQ(fake->launchedPids.size(), 3u);
    EXPECT_EQ(pidOf("api"), fake->launchedPids[2]);
    pass(5.3);
    for (const char* id : {"db", "cache", "api"}) EXPECT_EQ(runner(id).status.state, State::running) << id;
    EXPECT_EQ(helper->status().services.size(), 3u);
    EXPECT_EQ(helper->status().services[0].id, "cache");  // rows in configuration order

    // The pids are noted while the processes live, in the order the stops are expected: a service
    // goes before the one it needs. The request below lists them the other way round, so the order
    // can't come from the request.
    std::vector<std::int32_t> pids{pidOf("api"), pidOf("cache"), pidOf("db")};
    // Forgets earlier signals, so the count below covers this batch alone.
    fake->sent.clear();
    helper->setServices({{"db", false}, {"cache", false}, {"api", false}}, std::string("a test"));
    ASSERT_EQ(fake->sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fake->sent[i], (FakeServiceProcesses::Sent{pids[i], SIGTERM, true})) << i;
    for (const auto& s : saved().services) EXPECT_FALSE(s.enabled) << s.id;
}

TEST_F(HelperServices, AStopRequestSwitchesTheServiceOffOnceAndNotesWhoAsked) {
    makeHelper({svc("web", "Web")});
    helper->syncRunners();
    std::int32_t pid = pidOf("web");
    helper->perform(Command::stop("web"), "`tolvar stop` in a terminal in shop");
    // No time has to pass here, since the fake's process ends on SIGTERM at once.
    EXPECT_FALSE(fake->isAlive(pid));
    EXPECT_FALSE(saved().services[0].enabled);
    EXPECT_EQ(runner("web").status.state, State::stopped);
    EXPECT_EQ(texts().back(), "Turned off Web (asked from `tolvar stop` in a terminal in shop)");
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "Web");
    EXPECT_EQ(
        notices[0].why,
        "turned off on purpose, asked from `tolvar stop` in a terminal in shop; it stays off until started again");

    // Stopping a service that is already off, or one nobody knows, must leave no event and must
    // not rewrite the settings; an unchanged file date stands for the latter.
    size_t events = texts().size();
    auto before = lastModified(Paths::config());
    helper->perform(Command::stop("web"), "again");
    helper->perform(Command::stop("nope"), "again");
    EXPECT_EQ(texts().size(), events);
    EXPECT_EQ(lastModified(Paths::config()), before);

    helper->perform(Command::start("web"), "`tolvar start` in a terminal");
    EXPECT_TRUE(saved().services[0].enabled);
    EXPECT_EQ(runner("web").status.state, State::starting);
    EXPECT_EQ(texts().back(), "Turned on Web (asked from `tolvar start` in a terminal)");
}

TEST_F(HelperServices, StartingOneOfAGroupStopsItsMatesFirst) {
    Service wanted = svc("w", "Wanted", {}, "g");
    wanted.enabled = false;
    makeHelper({svc("m1", "Mate one", {}, "g"), wanted, svc("m2", "Mate two", {}, "g"), svc("x", "Other")});
    helper->syncRunners();
    helper->perform(Command::start("w"), "Tolvar's menu");
    auto all = texts();
    // Gives the position of a text, or the size of the list when it is missing. Asserting that the
    // last one is in range and then comparing upwards proves that all three are there and in
    // order.
    auto at = [&](const std::string& t) { return std::find(all.begin(), all.end(), t) - all.begin(); };
    auto stopping = at("Stopping Mate one, Mate two so Wanted can start (they take turns)");
    auto off = at("Turned off Mate one, Mate two (so Wanted could start (they take turns), asked from Tolvar's menu)");
    auto on = at("Turned on Wanted (asked from Tolvar's menu)");
    ASSERT_LT(on, static_cast<long>(all.size()));
    EXPECT_LT(stopping, off);
    EXPECT_LT(off, on);
    // The mates are switched off in the saved settings, not just stopped, while the service
    // outside the group stays on.
    auto config = saved();
    EXPECT_FALSE(config.services[0].enabled);
    EXPECT_TRUE(config.services[1].enabled);
    EXPECT_FALSE(config.services[2].enabled);
    EXPECT_TRUE(config.services[3].enabled);
    // The mates ended on SIGTERM at once, so nothing of them holds the wanted one back.
    EXPECT_EQ(runner("w").status.state, State::starting);
}

TEST_F(HelperServices, AFailedServiceThatIsOnIsStartedByAStartWithoutAToggle) {
    makeHelper({svc("web", "Web")});
    // Fails one launch only, so the start asked for below succeeds without anything being reset.
    fake->failNextLaunch = "No such file or directory";
    helper->syncRunners();
    EXPECT_EQ(runner("web").status.state, State::failed);
    helper->perform(Command::start("web"), "a script");
    EXPECT_EQ(runner("web").status.state, State::starting);
    // The service was on all along, so the start must not claim to have switched it on.
    for (const auto& t : texts()) EXPECT_EQ(t.find("Turned"), std::string::npos) << t;
}

TEST_F(HelperServices, ARestartIsTwoEventsThenANewProcess) {
    makeHelper({svc("web", "Web")});
    helper->syncRunners();
    std::int32_t old = pidOf("web");
    helper->perform(Command::restart("web"), "`tolvar restart` in a terminal");
    auto all = texts();
    // Guards the indices below: with fewer than three events the unsigned subtraction would wrap
    // round.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3], "Restarting Web (asked from `tolvar restart` in a terminal)");
    EXPECT_EQ(all[all.size() - 2], "Restarting Web");
    // The new process is already there when perform returns, because the old one ended on SIGTERM
    // at once and the start had nothing to wait for.
    EXPECT_EQ(all.back(), "Started Web (pid " + std::to_string(pidOf("web")) + ")");
    EXPECT_NE(pidOf("web"), old);
    helper->perform(Command::restart("nope"), "x");
    EXPECT_EQ(texts().size(), all.size());
}

TEST_F(HelperServices, TakingServicesOffWatchForgetsThemAndTheNeedsThatNamedThem) {
    // Gamma's needs cover three cases: "BETA" is Beta's name in other letter case, "a" is Alpha's
    // id, and "x" matches no service. The first two go with their services; the unmatched one is
    // kept as written.
    makeHelper({svc("a", "Alpha"), svc("b", "Beta"), svc("c", "Gamma", {"BETA", "a", "x"})});
    helper->syncRunners();
    std::int32_t alpha = pidOf("a");
    std::int32_t beta = pidOf("b");
    // With false the processes are left running; the unknown id "zz" is passed over without
    // spoiling the rest of the request.
    helper->perform(Command::offWatch({"b", "a", "zz"}, false), "Tolvar's menu");
    EXPECT_TRUE(logged("Alpha taken off watch; it keeps running, and Tolvar no longer starts it again or at login"));
    EXPECT_TRUE(logged("Alpha taken off watch (asked from Tolvar's menu)"));
    EXPECT_TRUE(logged("Beta taken off watch (asked from Tolvar's menu)"));
    EXPECT_TRUE(fake->isAlive(alpha));
    EXPECT_TRUE(fake->isAlive(beta));
    auto config = saved();
    ASSERT_EQ(config.services.size(), 1u);
    EXPECT_EQ(config.services[0].needs, std::vector<std::string>{"x"});
    // The running copy of the service has to lose the needs as well as the file, or Gamma would go
    // on depending on services that have no runner.
    EXPECT_EQ(runner("c").service().needs, std::vector<std::string>{"x"});
    EXPECT_EQ(helper->runners().size(), 1u);
    EXPECT_EQ(helper->status().services.size(), 1u);

    helper->perform(Command::offWatch({"c"}, true), "Tolvar's menu");
    EXPECT_TRUE(logged("Gamma taken off watch and stopped (asked from Tolvar's menu)"));
    auto notices = Notices::load(Paths::notices());
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].why, "taken off watch and stopped by you, from Tolvar's menu");

    size_t events = texts().size();
    helper->perform(Command::offWatch({"nothing"}, true), "Tolvar's menu");
    EXPECT_EQ(texts().size(), events);
}

// Nothing ran, so nothing was stopped: an on-demand service found not running is switched off
// without a row in the notice file; once it ran and ended, its end is recorded.
TEST_F(HelperServices, AnOnDemandServiceGetsANoticeOnlyOnceItRanAndEnded) {
    Service s = svc("job", "Job");
    s.onDemand = true;
    makeHelper({s});
    helper->syncRunners();  // not running, no copy: switched off
    EXPECT_FALSE(saved().services[0].enabled);
    EXPECT_TRUE(logged("Turned off Job (it wasn't running when Tolvar started, and it runs only when asked)"));
    EXPECT_TRUE(Notices::load(Paths::notices()).empty());

    helper->perform(Command::start("job"), "a script");
    queue->runUntilIdle();
    // Asserted before the pid is dereferenced below; on failure the latest event tells why nothing
    // was launched.
    ASSERT_TRUE(runner("job").status.pid) << texts().back();
    fake->exit(*runner("job").status.pid, 0);
    pass(1);
    EXPECT_FALSE(saved().services[0].enabled);
    EXPECT_TRUE(logged("Turned off Job (it ended on its own (it runs only when asked, so it isn't started again))"));
    auto notices = Notices::load(Paths::notices());
    // Exactly one row: the end of this run. The switching off at the start must have added none,
    // or there would be two.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].why, "turned off: it ended on its own (it runs only when asked, so it isn't started again)");
}

// A request to stop work never reaches a service Tolvar runs, nor a process it started.
TEST_F(HelperServices, StoppingWorkNeverStopsAServicesProcess) {
    makeHelper({svc("web", "Web")});
    helper->syncRunners();
    queue->runUntilIdle();
    const std::int32_t pid = runner("web").status.pid.value();
    const std::int32_t child = fake->addChild(pid);
    // The child was not launched by the runner itself, so refusing it shows that descent from a
    // service's process counts, not only the pid the runner holds.
    for (std::int32_t asked : {pid, child}) {
        helper->perform(Command::stopWork({asked}), "a script");
        EXPECT_EQ(texts().back(), "Didn't stop pid " + std::to_string(asked) +
                                      " (asked from a script): it belongs to Web, a service Tolvar runs (`tolvar "
                                      "stop Web` stops it)");
        EXPECT_TRUE(fake->sentTo(asked).empty());
    }
    EXPECT_TRUE(fake->isAlive(pid));
}

TEST_F(HelperServices, ThePidFileHoldsTheHelpersOwnProcessesOnly) {
    Service copied = svc("n", "Node");
    copied.command = {"node", "server.js"};
    // A process the helper didn't launch but whose command is that of the service. The runner
    // takes on its pid instead of launching a second copy, and the pid file leaves it out.
    std::int32_t outside = fake->add({"node", "server.js"}, 1);
    makeHelper({svc("web", "Web"), copied});
    helper->syncRunners();
    EXPECT_EQ(runner("n").status.pid, outside);
    auto entries = ServicePids::load(ServicePids::file());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "web");
    EXPECT_EQ(entries[0].pid, pidOf("web"));
    EXPECT_EQ(entries[0].fingerprint, runner("web").service().fingerprint());
}

TEST_F(HelperServices, LeftoversAreAdoptedWhenStillWantedAndStoppedOtherwise) {
    Service web = svc("web", "Web");
    Service off = svc("off", "Old");
    off.enabled = false;
    // All three run the same command, so only the entries in the pid file tell which service each
    // belongs to.
    std::int32_t kept = fake->add({"sleep", "1000"});
    std::int32_t twice = fake->add({"sleep", "1000"});
    std::int32_t switchedOff = fake->add({"sleep", "1000"});
    std::int32_t gone = 4999;  // ended meanwhile: neither stopped nor adopted
    // Takes the start time from the fake's own row, so an entry describes that very process. The
    // pid that is gone has no row, which is why its entry is written out by hand below.
    auto entry = [&](const Service& s, std::int32_t pid) {
        return ServicePid{s.id, s.name, pid, fake->proc(pid).start, s.fingerprint()};
    };
    makeHelper({web, off});
    ServicePids::save({entry(web, kept), entry(web, twice), entry(off, switchedOff),
                       ServicePid{"web", "Web", gone, 1, web.fingerprint()}},
                      ServicePids::file());
    // Called before any runner exists. The result maps service ids to the pids to carry on with:
    // web has two live entries, so the first is adopted and the second stopped, since a service
    // runs once.
    auto resume = helper->leftoverServices();
    EXPECT_EQ(resume, (std::map<std::string, std::int32_t>{{"web", kept}}));
    EXPECT_TRUE(fake->isAlive(kept));
    EXPECT_FALSE(fake->isAlive(twice));
    EXPECT_FALSE(fake->isAlive(switchedOff));
    EXPECT_TRUE(logged("Stopped Old left running by an earlier Tolvar (pid " + std::to_string(switchedOff) +
                       "): it's switched off now or runs something else, so it doesn't run twice"));
    EXPECT_EQ(ServicePids::load(ServicePids::file()), (std::vector<ServicePid>{entry(web, kept)}));
}

TEST_F(HelperServices, WithoutAPidFileOrphanedCopiesOfEnabledServicesAreStopped) {
    // The full path still counts as the service's "sleep". Its parent is 1, which marks it as left
    // behind by whoever started it.
    std::int32_t orphan = fake->add({"/bin/sleep", "1000"}, 1);
    std::int32_t owned = fake->add({"sleep", "1000"}, 77);      // someone's child: left alone
    std::int32_t other = fake->add({"sleep", "1000", "x"}, 1);  // another command
    makeHelper({svc("web", "Web")});
    EXPECT_TRUE(helper->leftoverServices().empty());
    EXPECT_FALSE(fake->isAlive(orphan));
    EXPECT_TRUE(fake->isAlive(owned));
    EXPECT_TRUE(fake->isAlive(other));
    // An empty list is written even though nothing was adopted. The file's presence is what keeps
    // the next call from searching the process table again.
    EXPECT_EQ(ServicePids::load(ServicePids::file()), std::vector<ServicePid>{});
    EXPECT_TRUE(fileExists(ServicePids::file()));

    // With a pid file, even an empty one, nothing is looked for.
    std::int32_t later = fake->add({"sleep", "1000"}, 1);
    EXPECT_TRUE(helper->leftoverServices().empty());
    EXPECT_TRUE(fake->isAlive(later));
}

TEST_F(HelperServices, ATypoInTheSettingsKeepsEveryServiceAsItIsAndSaysWhereTheFileStopsReading) {
    makeHelper({svc("web", "Web"), svc("db", "DB")});
    helper->syncRunners();
    // Noted before the file is broken, to show that the same processes live on rather than new
    // ones in their place. The broken text starts with an empty service list, so acting on the
    // part that does read would stop both.
    const std::int32_t web = pidOf("web"), db = pidOf("db");
    // A comma too many on the third line.
    ASSERT_TRUE(writeFileAtomically(Paths::config(), "{\n  \"services\": [],\n  \"alerts\": {},,\n}\n", 0600));
    helper->tick();
    EXPECT_TRUE(fake->isAlive(web));
    EXPECT_TRUE(fake->isAlive(db));
    EXPECT_EQ(helper->runners().size(), 2u);
    EXPECT_EQ(fake->launches.size(), 2u) << "nothing started anew";
    EXPECT_FALSE(logged("Removed Web"));
    auto texts = this->texts();
    // In the third line, after two spaces, "alerts" with its quotes takes columns 3 to 10, the
    // colon 11, the braces 13 and 14 and the first comma 15. The second comma, at column 16, is
    // where reading stops.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                                return t.starts_with("The settings could not be read (") &&
                                       t.find("stops reading at line 3, column 16") != std::string::npos;
                            }),
              1)
        << joined(texts, "\n");
    EXPECT_EQ(helper->config().services.size(), 2u) << "the settings in use stay";
}

TEST_F(HelperServices, SettingsThatDoNotReadAtStartLeaveLeftoversRunningUntilTheyRead) {
    Service web = svc("web", "Web");
    std::int32_t kept = fake->add({"sleep", "1000"});
    makeHelper({web});
    ServicePids::save({ServicePid{web.id, web.name, kept, fake->proc(kept).start, web.fingerprint()}},
                      ServicePids::file());
    // Kept so that the very same settings can be put back later; half of the text can't be
    // complete JSON.
    const std::string good = *readFile(Paths::config());
    ASSERT_TRUE(writeFileAtomically(Paths::config(), good.substr(0, good.size() / 2), 0600));
    // The helper from makeHelper had good settings to read, so a new one is built over the broken
    // file and goes through start() as a fresh launch would.
    helper = newHelper();
    helper->start();
    queue->runUntilIdle();
    EXPECT_TRUE(fake->isAlive(kept)) << "not stopped for want of settings";
    EXPECT_TRUE(fake->launches.empty()) << "nothing started anew";
    EXPECT_EQ(ServicePids::load(ServicePids::file()).size(), 1u) << "the list waits for the settings";

    // Once the file reads, the leftover is adopted, not started twice.
    ASSERT_TRUE(writeFileAtomically(Paths::config(), good, 0600));
    // A date of its own, as an edit a while later has.
    const double later = lastModified(Paths::config())->seconds + 5;
    const timespec times[2] = {{static_cast<time_t>(later), 0}, {static_cast<time_t>(later), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Paths::config().c_str(), times, 0), 0);
    helper->tick();
    queue->runUntilIdle();
    ASSERT_EQ(helper->runners().count("web"), 1u);
    // The same pid as before the start, together with no launches, shows adoption rather than a
    // stop and a new start.
    EXPECT_EQ(runner("web").status.pid, kept);
    EXPECT_TRUE(fake->launches.empty());
}

TEST_F(HelperServices, ARemovedServiceIsStoppedAndSaidSo) {
    makeHelper({svc("web", "Web"), svc("db", "DB")});
    helper->syncRunners();
    std::int32_t pid = pidOf("web");
    Config config = saved();
    // Removes web from the file behind the helper's back; the tick has to find the change by
    // itself, and the runner's process must end along with its row.
    config.services.erase(config.services.begin());
    ASSERT_TRUE(config.save(Paths::config()).ok());
    helper->tick();
    EXPECT_TRUE(logged("Removed Web"));
    EXPECT_FALSE(fake->isAlive(pid));
    EXPECT_EQ(helper->runners().count("web"), 0u);
}

TEST_F(HelperServices, AGroupMateStillEndingHoldsTheStartBackUntilItIsGone) {
    Service wanted = svc("w", "Wanted", {}, "g");
    wanted.enabled = false;
    makeHelper({svc("m", "Mate", {}, "g"), wanted});
    // The mate's process outlives SIGTERM, unlike in the other group test, so the wanted service
    // has something to wait for.
    fake->ignoreTermOnLaunch = true;
    helper->syncRunners();
    std::int32_t mate = pidOf("m");
    helper->perform(Command::start("w"), "Tolvar's menu");
    EXPECT_TRUE(logged("Wanted waits for Mate before it starts"));
    EXPECT_EQ(runner("w").status.state, State::waiting);
    EXPECT_TRUE(fake->isAlive(mate));
    pass(ServiceRunner::grace + 0.2);  // killed after the grace; its end lets the wanted one start
    EXPECT_FALSE(fake->isAlive(mate));
    EXPECT_EQ(runner("w").status.state, State::starting);
}

TEST_F(HealthStep, AServiceThatCannotStartAlertsOnceAfterTwoMinutesAndNotAgainWithinADay) {
    fake->failLaunches = "no such program";
    startWith({web()});
    ASSERT_EQ(runner("web").status.state, State::failed);
    // Lets the health step see the failure at second 0, which starts the two minutes. The next
    // steps then stand at 119 s, one short, and at exactly 120 s.
    stepAfter(0);
    stepAfter(119);
    EXPECT_EQ(said(downText()), 0);
    stepAfter(1);
    EXPECT_EQ(said(downText()), 1);
    // 143 steps of 600 s are 85,800 s after the alert; the step after the loop makes it 86,400 s,
    // a full day, and the reminder is due.
    for (int step = 0; step < 143; ++step) stepAfter(600);  // 23 h 50 min later it is still down
    EXPECT_EQ(said(downText()), 1);
    stepAfter(600);  // a day after the alert
    EXPECT_EQ(said(downText()), 2);
    // Without a process there is nothing to measure, so the figures are absent rather than zero.
    EXPECT_FALSE(runner("web").status.memoryGB);
    EXPECT_FALSE(runner("web").status.cpuPercent);
}

// Its program starts and ends at once, again and again: the runner never gives up, and the
// person hears of it once, as of any service that stays down.
TEST_F(HealthStep, AServiceWhoseProgramEndsAtOnceAlertsOnceAfterTwoMinutes) {
    const std::string looping =
        "Web is down (stopped with code 1). Tolvar keeps trying to start it; its log is " +
        Paths::tilde(Paths::serviceLog("web")) + ".";
    startWith({web()});
    // Does nothing while the runner waits to restart and has no pid, so it can be called after
    // every step.
    auto endAtOnce = [&] {
        if (auto pid = runner("web").status.pid) {
            fake->exit(*pid, 1);
            queue->runUntilIdle();
        }
    };
    endAtOnce();
    ASSERT_EQ(runner("web").status.state, State::restarting);
    // Ends at 118 s, just short of two minutes. In between the service is briefly starting again,
    // and that must not reset the time it counts as down.
    for (int second = 0; second < 118; ++second) {
        stepAfter(1);
        endAtOnce();
    }
    EXPECT_EQ(said(looping), 0);
    // Carries on to 128 s, past the two-minute mark, with several health steps after it: the alert
    // comes once, not at each step.
    for (int second = 0; second < 10; ++second) {
        stepAfter(1);
        endAtOnce();
    }
    EXPECT_EQ(said(looping), 1);
    EXPECT_GT(runner("web").status.restarts, 3);
    // 2800 steps of 30 s are 84,000 s, or 23 h 20 min, which stays short of the day after which a
    // reminder would be due.
    for (int step = 0; step < 2800; ++step) {  // most of a day later, still ending at once
        stepAfter(30);
        endAtOnce();
    }
    EXPECT_EQ(said(looping), 1);
}

TEST_F(HealthStep, AServiceThatComesBackAndFailsAgainAlertsAgainTwoMinutesLater) {
    fake->failLaunches = "no such program";
    startWith({web()});
    stepAfter(0);
    stepAfter(120);
    ASSERT_EQ(said(downText()), 1);

    fake->failLaunches.clear();
    stepAfter(60);  // the restart timer starts it
    ASSERT_EQ(runner("web").status.state, State::starting);
    stepAfter(10);
    // Reaching running is what closes the first outage. The next one then alerts in its own right,
    // well within a day of the first alert.
    ASSERT_EQ(runner("web").status.state, State::running);

    fake->failLaunches = "no such program";
    fake->exit(runner("web").status.pid.value(), 1);
    queue->runUntilIdle();
    // This step is the first to see the service down again, and the two minutes count from here,
    // not from the exit 10 s earlier. That is why the step after 119 s more, 129 s after the exit,
    // is still silent.
    stepAfter(10);  // the restart after the end fails
    ASSERT_EQ(runner("web").status.state, State::failed);
    stepAfter(119);
    EXPECT_EQ(said(downText()), 1);
    stepAfter(1);
    EXPECT_EQ(said(downText()), 2);
}

TEST_F(HealthStep, ADisabledServiceNeverAlerts) {
    fake->failLaunches = "no such program";
    startWith({web(false)});
    for (int step = 0; step < 10; ++step) stepAfter(60);
    // Looks for the words alone, so an alert with any reason would be caught, over ten minutes of
    // steps.
    EXPECT_EQ(readFile(Paths::events()).value_or("").find(" is down"), std::string::npos);
}

TEST_F(HealthStep, LogsOfRemovedServicesAreRotatedPastTheCapAndNeverDeleted) {
    startWith({web()});
    struct Case {
        std::string name;
        std::size_t size;
        bool rotated;
    };
    // The limit is 3,000,000 bytes: a log of just that size stays and one byte more is rotated.
    // Only names that start with "service-" and end in ".log" count, even with nothing in between;
    // the last two are over the limit but don't fit.
    const std::vector<Case> cases{
        {"service-gone.log", 3'500'000, true},  {"service-small.log", 2'000'000, false},
        {"service-edge.log", 3'000'000, false}, {"service-.log", 3'000'001, true},
        {"service-web.log", 3'000'001, true},  // through its runner
        {"other.log", 3'500'000, false},        {"service-x.txt", 3'500'000, false},
    };
    for (const auto& c : cases) home.write("logs/" + c.name, std::string(c.size, 'x'));
    stepAfter(30);
    for (const auto& c : cases) {
        const std::string path = Paths::logs() + "/" + c.name;
        ASSERT_TRUE(fileExists(path)) << c.name;
        // The read limit lies above the largest case, so the sizes compared are whole. An
        // unreadable file gives "?", of size 1, which matches neither an emptied log nor a kept
        // one.
        EXPECT_EQ(readFile(path, 4'000'000).value_or("?").size(), c.rotated ? 0 : c.size) << c.name;
        EXPECT_EQ(fileExists(path + ".1"), c.rotated) << c.name;
    }
}

TEST_F(HealthStep, ATrimThatFailsIsToldOnceUntilItWorksAgainAndTheLogIsKeptWhole) {
    startWith({web()});
    const std::string big(3'000'001, 'x');
    // One log has a runner and the other belongs to no service, so both ways of trimming are made
    // to fail, each with its own warning text.
    for (const std::string name : {"service-web.log", "service-gone.log"}) {
        home.write("logs/" + name, big);
        home.write("logs/" + name + ".1/kept", "k");  // a folder where the older generation goes
    }
    // Searches for the start of the message only, since the reason for the failure follows it.
    auto warned = [&](const std::string& start) {
        int n = 0;
        for (const auto& line : splitLines(readFile(Paths::events()).value_or("")))
            if (line.find("[warning] " + start) != std::string::npos) ++n;
        return n;
    };
    const std::string runnerText = "Couldn't keep Web's log within its size: ";
    const std::string leftoverText = "Couldn't keep the log service-gone.log within its size: ";
    // Two failing rounds in a row; each log gets one warning, from the first.
    stepAfter(30);
    stepAfter(30);
    EXPECT_EQ(warned(runnerText), 1);
    EXPECT_EQ(warned(leftoverText), 1);
    EXPECT_EQ(readFile(Paths::logs() + "/service-web.log", 4'000'000).value_or("").size(), big.size());
    EXPECT_EQ(readFile(Paths::logs() + "/service-gone.log", 4'000'000).value_or("").size(), big.size());

    // Trims that work again, then fail again, are told afresh.
    for (const std::string name : {"service-web.log", "service-gone.log"})
        std::filesystem::remove_all(Paths::logs() + "/" + name + ".1");
    // A trim that succeeds is what allows a later failure to be told again.
    stepAfter(30);
    EXPECT_EQ(readFile(Paths::logs() + "/service-web.log").value_or("?"), "");
    for (const std::string name : {"service-web.log", "service-gone.log"}) {
        // The successful trim left a plain file under this name, which has to go before a folder
        // can take its place and block the next trim.
        std::filesystem::remove_all(Paths::logs() + "/" + name + ".1");
        home.write("logs/" + name, big);
        home.write("logs/" + name + ".1/kept", "k");
    }
    stepAfter(30);
    EXPECT_EQ(warned(runnerText), 2);
    EXPECT_EQ(warned(leftoverText), 2);
}

namespace {

// The scanner's view of the fake's processes, telling each one's CPU time to the nanosecond and
// counting the reads of argument lists.
class MirrorTable : public FakeTable {
public:
    std::map<pid_t, std::uint64_t> ran;
    std::map<pid_t, int> argumentReads;

    // Rebuilds the rows from the fake's present processes, so ended ones vanish. The CPU times and
    // read counts are kept from round to round, as the test compares them across rounds.
    void mirror(FakeServiceProcesses& processes) {
        table.clear();
        order.clear();
        for (std::int32_t pid : processes.allPids()) {
            const FakeProcess& p = processes.table->table.at(pid);
            FakeProcess row = proc(p.shortName, 0.01);
            row.parent = p.parent;
            row.commandLine = p.commandLine;
            add(pid, row);
            // Sets 1 only for a pid not met before; a value the test has raised to show that a
            // process ran survives the next mirror.
            ran.try_emplace(pid, 1);
        }
    }
    // Counts before passing the call on, so a read is counted whatever it returns.
    std::vector<std::string> commandLine(pid_t pid) override {
        ++argumentReads[pid];
        return FakeTable::commandLine(pid);
    }
    std::optional<std::uint64_t> cpuNanos(pid_t pid) override { return ran.at(pid); }
};

}  // namespace

TEST_F(HealthStep, OtherCopiesAreTheSameCommandStartedElsewhereAndArgumentsAreReadAgainOnlyAfterARun) {
    auto table = std::make_shared<MirrorTable>();
    // Has to come before startWith, which builds the helper with whatever table is set by then.
    processTable = table;
    startWith({web()});  // sleep 1000
    const std::int32_t own = pidOf("web");
    const std::int32_t shell = fake->add({"zsh"});
    const std::int32_t byHand = fake->add({"sleep", "1000"}, shell);
    // Runs the same command but descends from the service's own process, so it is read and yet not
    // listed as another copy.
    const std::int32_t child = fake->add({"sleep", "1000"}, own);
    const std::int32_t orphan = fake->add({"sleep", "1000"}, 1);
    const std::int32_t other = fake->add({"sleep", "5"}, shell);
    // Has "sleep 1000" among its arguments under another program name, so it must be ruled out by
    // name, without a read.
    const std::int32_t python = fake->add({"python3", "-c", "sleep 1000"}, shell);
    // The order counts: the rows are mirrored first, then sampled, and the health step follows, so
    // the copies checked afterwards reflect the processes as they are now.
    auto round = [&] {
        table->mirror(*fake);
        helper->step(steps::sample);
        stepAfter(30);
    };

    round();
    EXPECT_EQ(runner("web").status.otherPids, (std::vector<std::int32_t>{byHand, orphan}));
    // Only processes of the program's name have their arguments read, the service's own not at all.
    const std::map<pid_t, int> once{{byHand, 1}, {child, 1}, {orphan, 1}, {other, 1}};
    // Comparing the whole map also proves what was not read: a read of the service's own pid or of
    // the shell would add an entry.
    EXPECT_EQ(table->argumentReads, once);
    EXPECT_EQ(table->argumentReads.count(python), 0u);

    // Nothing ran since: nothing is read again.
    round();
    EXPECT_EQ(table->argumentReads, once);
    EXPECT_EQ(runner("web").status.otherPids, (std::vector<std::int32_t>{byHand, orphan}));

    // The copy started by hand ran and now runs something else: only it is read again.
    fake->table->table[byHand].commandLine = {"sleep", "1001"};
    // The CPU time going from 1 to 2 is the sign that the process ran. With it unchanged the
    // arguments from the first round would stand, as in the second round, and the new command
    // would go unseen.
    table->ran[byHand] = 2;
    round();
    EXPECT_EQ(table->argumentReads[byHand], 2);
    EXPECT_EQ(table->argumentReads[orphan], 1);
    EXPECT_EQ(runner("web").status.otherPids, (std::vector<std::int32_t>{orphan}));
}
