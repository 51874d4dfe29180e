/*
 * Drives the helper's handling of container engines, emulators, simulators and rebuildable caches
 * one tick at a time. Container tests put a made-up dockerd into the fake process table and a
 * shell script in the place of docker; emulator tests run a real child under the emulator's name
 * and let the helper signal it. Ticks and commands queue their slower work, so a test calls
 * runBackgroundWork() before it looks at events, status or the script's log of calls.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "ChildProcess.hpp"
#include "HelperInProcess.hpp"
#include "OnlyTheseProcesses.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "platform/ProgramLocator.hpp"
#include "relief/Notices.hpp"
#include "relief/StaleItem.hpp"
#include "sampling/LiveProcessSource.hpp"

using namespace tolvar;

namespace {

// The engine's process in the fake table. Without an entry named dockerd the helper sees no engine
// and leaves the container tool alone.
constexpr pid_t dockerdPid = 4'190'101;

// The live process table narrowed to the processes a test started: not even the emulator of a
// test running beside this one is seen, or shut down.
using OnlyThese = test::OnlyTheseProcesses;

// A helper without a brain queue: its background jobs wait until the test runs them.
class DevicesAndContainers : public test::HelperInProcess {
protected:
    // Stands in for the person's home folder, so nothing here reads or clears the real one; it has
    // to be declared before the override that uses its path.
    test::TempDir user;
    test::ScopedEnv userHome{"HOME", user.path()};
    test::TempDir tools;
    std::string calls = tools / "calls";
    // An override without a path makes the tool count as not installed, so the tests behave the
    // same on a machine that has it.
    ScopedProgramOverride noAdb{"adb", std::nullopt};
    ScopedProgramOverride noXcrun{"xcrun", std::nullopt};
    ScopedProgramOverride noSelector{"xcode-select", std::nullopt};
    std::unique_ptr<ScopedProgramOverride> docker;

    // The wait after a clearing is a member of the helper, so it can be set to zero only once the
    // base class has made one.
    void make() override {
        HelperInProcess::make();
        helper->cacheClearing().settleSeconds = 0;
    }

    // A container tool that notes each call and answers from the files the test writes: the
    // state listing from "states", the container listing from "listing"; "down" makes it fail.
    void fakeDocker() {
        // The call is noted before the "down" check, so calls that fail are in the log too. The
        // exact state listing must stand before "ps*", which would match it as well. Commands
        // without a branch, such as prune and start, print nothing and succeed. The two sizes,
        // 1.5GB of build cache and 200MB of untagged images, are the source of the 1.7 GB in the
        // tests below.
        auto path =
            tools.write("docker",
                        "#!/bin/bash\necho \"$*\" >> '" + calls +
                            "'\n"
                            "[ -e '" +
                            tools.path() +
                            "/down' ] && exit 1\n"
                            "case \"$*\" in\n"
                            "'ps -a --format {{.State}}') cat '" +
                            tools.path() +
                            "/states' ;;\n"
                            "ps*) cat '" +
                            tools.path() +
                            "/listing' ;;\n"
                            "'system df --format {{json .}}') echo '{\"Type\":\"Build Cache\",\"Size\":\"1.5GB\"}' ;;\n"
                            "'images -f dangling=true --format {{.Size}}') printf '200MB\\n' ;;\n"
                            "esac\n",
                        0755);
        docker = std::make_unique<ScopedProgramOverride>("docker", path);
    }
    // The same containers twice: `lines` has id, name and state separated by tabs, `states` only
    // the state, one on each line. The two must agree, since the helper asks for both forms.
    void listing(const std::string& lines, const std::string& states) {
        tools.write("listing", lines);
        tools.write("states", states);
    }
    // The script looks only at whether the file exists, so an empty one is enough and removing it
    // brings the engine back.
    void engineDown(bool down) {
        if (down)
            tools.write("down", "");
        else
            ::unlink((tools / "down").c_str());
    }

    // One tick a minute on, then the background jobs it queued.
    void minute() {
        // One second more than a minute, so that work due once a minute is due on every call. The
        // process table's time moves along with the clock.
        clock += 61;
        processes->advance(61);
        h().tick();
        h().runBackgroundWork();
    }

    std::vector<std::string> eventsWith(const std::string& part) { return events(part); }
    // The problems the status reports under the settings in force, as plain texts in their order
    // of display.
    std::vector<std::string> issues() {
        std::vector<std::string> texts;
        for (const auto& issue : h().status().issues(h().config())) texts.push_back(issue.text);
        return texts;
    }
};

}  // namespace

TEST_F(DevicesAndContainers, WithoutAnEngineThereIsNoDockerKeyAndNoToolRuns) {
    fakeDocker();
    // A running container is on offer, so an empty call log can only come from the engine not
    // being seen, not from there being nothing to list.
    listing("a1\tapi\trunning\n", "running\n");
    minute();
    minute();
    h().handle(Command::plain(Command::Kind::dockerClear));
    h().runBackgroundWork();
    // The saved file is what is checked here: the key has to be missing from it altogether, not
    // present and empty.
    h().saveStatus();
    auto saved = nlohmann::json::parse(*readFile(Paths::status()));
    EXPECT_FALSE(saved.contains("docker"));
    EXPECT_EQ(test::slurp(calls), "") << "no container tool was started";
}

TEST_F(DevicesAndContainers, TheEngineGoingDownAndComingBackIsToldOnce) {
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    fakeDocker();
    listing("a1\tapi\trunning\nb2\tdb\trunning\nc3\told\texited\n", "running\nrunning\nexited\n");
    minute();
    ASSERT_TRUE(h().status().docker);
    EXPECT_EQ(h().status().docker->engine, "Docker");
    EXPECT_EQ(h().status().docker->running, 2);
    // The exited container counts as stopped, and later it is never named among those that went
    // down, because it was not running before.
    EXPECT_EQ(h().status().docker->stopped, 1);
    EXPECT_DOUBLE_EQ(h().status().docker->gb, 0.5) << "dockerd's memory is the engine's";
    ASSERT_TRUE(h().status().docker->disk);
    // 1.5 GB of build cache and 0.2 GB of untagged images.
    EXPECT_NEAR(h().status().docker->disk->clearableGB(), 1.7, 1e-9);

    engineDown(true);
    minute();
    EXPECT_TRUE(eventsWith("stopped answering").empty()) << "one unanswered poll is tolerated";
    // Three polls go unanswered in all: the first is tolerated, and the later ones may give only
    // one alert between them.
    minute();
    minute();
    auto alerts = eventsWith("stopped answering");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        alerts[0],
        "Docker stopped answering, and the containers that were running are down: api and db. To have Tolvar start "
        "it again on its own: config.json: docker.startWhenDown set to true. A full disk stops it too: check free "
        "space first.");
    EXPECT_EQ(h().status().docker->engineDown, true);
    // The issue lasts as long as the outage, while the alert is told once.
    EXPECT_EQ(issues().front(), "Docker isn't answering: api, db are down");

    engineDown(false);
    // The engine is back, but db has exited. It ran before the outage and does not now, so it is
    // the one that is missed.
    listing("a1\tapi\trunning\nb2\tdb\texited\nc3\told\texited\n", "running\nexited\nexited\n");
    minute();
    EXPECT_EQ(eventsWith("is answering again"),
              std::vector<std::string>{"Docker is answering again, but db, which was running before, isn't."});
    EXPECT_EQ(h().status().docker->down, std::vector<std::string>{"db"});
    // Once the engine answers, the flag is gone and only the missing container is left to report.
    EXPECT_FALSE(h().status().docker->engineDown);
    EXPECT_EQ(issues().front(), "Containers didn't come back: db");

    listing("a1\tapi\trunning\nb2\tdb\trunning\n", "running\nrunning\n");
    minute();
    // With every missed container running again the list has no value at all, and the issue goes
    // with it.
    EXPECT_FALSE(h().status().docker->down) << "db runs again";
    EXPECT_TRUE(issues().empty());
}

TEST_F(DevicesAndContainers, AllContainersBackGiveOneInfoEvent) {
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    fakeDocker();
    listing("a1\tapi\trunning\n", "running\n");
    minute();
    engineDown(true);
    minute();
    minute();
    engineDown(false);
    // The listing was not changed during the outage, so api is found running as before.
    minute();
    EXPECT_EQ(eventsWith("is answering again"),
              std::vector<std::string>{"Docker is answering again, and its containers came back"});
    EXPECT_FALSE(h().status().docker->down);
}

TEST_F(DevicesAndContainers, ClearingTheEngineSaysWhatItFreedAndWhy) {
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    fakeDocker();
    // No containers at all: what can be cleared comes from the disk figures alone.
    listing("", "");
    minute();
    h().handle(Command::plain(Command::Kind::dockerClear));
    h().runBackgroundWork();
    EXPECT_EQ(
        eventsWith("Cleared Docker"),
        std::vector<std::string>{"Cleared Docker's build cache and untagged images (about 1.7 GB). Containers and "
                                 "volumes were not touched. (asked from Tolvar)"});
    auto called = test::slurp(calls);
    // The two prunes must follow each other directly. "-f" only skips the question; without "-a"
    // the image prune takes untagged images alone, which is what the event promises.
    EXPECT_NE(called.find("builder prune -f\nimage prune -f\n"), std::string::npos) << called;
}

TEST_F(DevicesAndContainers, DeletingASimulatorWithoutTheToolsIsRefused) {
    // simctl is reached through xcrun, which the fixture marks as not installed, so no answer can
    // come and the request must end in a refusal.
    h().handle(Command::deleteSimulator("0D3C1A2B-1111-2222-3333-444455556666"));
    h().runBackgroundWork();
    EXPECT_EQ(eventsWith("Didn't delete"),
              std::vector<std::string>{"Didn't delete the simulator: simctl didn't answer"});
}

// ---- a fake Android emulator: a copy of sleep named like the emulator, with "-avd" in its arguments

class Emulator : public DevicesAndContainers {
protected:
    // Used in place of the fake table, since these tests need a process that can receive a signal
    // and end.
    std::shared_ptr<OnlyThese> live = std::make_shared<OnlyThese>();
    std::unique_ptr<test::ChildProcess> emulator;

    void start() {
        auto program = tools / "qemu-system-x86_64";
        // A copy of perl that only waits: sleep refuses "-avd", perl passes what follows "--" on.
        ASSERT_EQ(test::sh("cp /usr/bin/perl '" + program + "'"), 0);
        // perl runs the "sleep 600" script and leaves what follows "--" alone, so "-avd test"
        // shows in the process's arguments as it would for an emulator.
        emulator = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{program, "-e", "sleep 600", "--", "-avd", "test"});
        // Until the child has started the new program it still has the test's own name. Linux
        // keeps 15 characters of a process name, so "qemu-system-x86_64" reads as
        // "qemu-system-x86".
        ASSERT_TRUE(test::waitFor([&] { return live->shortName(emulator->pid()) == "qemu-system-x86"; }, 5));
        // The table shows only the pids listed here, so the child has to be running before it can
        // be entered.
        live->only = {emulator->pid()};
        // The emulator is a real child: these tests look at it ending on a real signal.
        useLiveProcesses(live);
    }
    void tick30() {
        // Two of these ticks make 62 seconds, just past the one minute the emulator tests set as
        // their limits.
        clock += 31;
        h().tick();
        h().runBackgroundWork();
    }
};

TEST_F(Emulator, IsListedAndSuggestedOnceWhenItSitsUnused) {
    config.devices.idleMinutes = 1;
    start();
    tick30();
    ASSERT_EQ(h().status().devices.size(), 1u);
    EXPECT_EQ(h().status().devices[0].kind, DeviceKind::androidEmulator);
    EXPECT_EQ(h().status().devices[0].gb, 0);
    tick30();
    EXPECT_EQ(h().status().devices[0].names, std::vector<std::string>{"emulator"}) << "no adb: the fallback name";
    // Five more ticks are over two and a half minutes of idling; the list of exactly one event
    // below shows that the suggestion is not repeated.
    for (int i = 0; i < 5; ++i) tick30();
    EXPECT_EQ(
        eventsWith("has been unused"),
        std::vector<std::string>{"The Android emulator has been unused for 1 minutes and keeps using memory and CPU. "
                                 "Shut it down; to have Tolvar do this on its own, set config.json: devices.stopIdle "
                                 "to true."});
    EXPECT_TRUE(emulator->running()) << "only suggested";
}

TEST_F(Emulator, WithStopIdleItIsAnnouncedThenShutDown) {
    config.devices.idleMinutes = 1;
    config.devices.stopIdle = true;
    config.alerts.warnBeforeStopMinutes = 1;
    start();
    // Seen first on this tick, the emulator has been unused for 62 seconds by the third one, which
    // is past the one idle minute and brings the announcement.
    tick30();
    tick30();
    tick30();
    ASSERT_TRUE(h().status().headsUp) << "announced first";
    // The id the person's answer has to carry to keep the emulator running.
    EXPECT_EQ(h().status().headsUp->front().id, "device:androidEmulator");
    EXPECT_TRUE(emulator->running());
    // Goes on until the announced minute is over, and stops at the first tick that shuts the
    // emulator down.
    for (int i = 0; i < 3 && eventsWith("Shut down Android").empty(); ++i) tick30();
    EXPECT_EQ(eventsWith("Shut down Android emulator"),
              std::vector<std::string>{"Shut down Android emulator (emulator): unused for 1 minutes."});
    EXPECT_TRUE(h().status().devices.empty()) << "not listed once shut down";
    // 128 plus the signal's number, here 143: the emulator was ended by SIGTERM and not by
    // SIGKILL.
    EXPECT_EQ(emulator->waitExit(5), 128 + SIGTERM);
}

TEST_F(Emulator, KeptRunningFromItsAnnouncementItIsLeftRunning) {
    config.devices.idleMinutes = 1;
    config.devices.stopIdle = true;
    config.alerts.warnBeforeStopMinutes = 1;
    start();
    for (int i = 0; i < 3 && !h().status().headsUp; ++i) tick30();
    ASSERT_TRUE(h().status().headsUp);
    Command keep;
    keep.kind = Command::Kind::keepRunning;
    // Names the announcement to withdraw, by the id it has in the status.
    keep.text = "device:androidEmulator";
    h().handle(keep);
    EXPECT_FALSE(h().status().headsUp);
    EXPECT_EQ(eventsWith("Kept the Android emulator").size(), 1u);
    // Six ticks are 186 seconds, longer than the idle minute and the warning minute together, so a
    // choice that did not last would show here.
    for (int i = 0; i < 6; ++i) tick30();
    EXPECT_TRUE(eventsWith("Shut down Android").empty());
    EXPECT_TRUE(emulator->running());
}

// An emulator the test didn't start, begun between two passes as another test's may be, is never
// seen: when the test's own is shut down, the other one runs on.
TEST_F(Emulator, OneStartedBesideTheTestIsNeverSeenNorShutDown) {
    config.devices.idleMinutes = 1;
    config.devices.stopIdle = true;
    config.alerts.warnBeforeStopMinutes = 1;
    start();
    tick30();
    // Same program and the same kind of arguments as the test's own emulator; what sets it apart
    // is that its pid is not in the table's list.
    test::ChildProcess theirs({tools / "qemu-system-x86_64", "-e", "sleep 600", "--", "-avd", "other"});
    ASSERT_TRUE(test::waitFor([&] { return live->shortName(theirs.pid()) == "qemu-system-x86"; }, 5));
    // Leaves room for both the idle and the warning minute, with the loop ending once something
    // was shut down.
    for (int i = 0; i < 8 && eventsWith("Shut down Android").empty(); ++i) tick30();
    EXPECT_EQ(eventsWith("Shut down Android").size(), 1u);
    EXPECT_EQ(emulator->waitExit(5), 128 + SIGTERM);
    EXPECT_TRUE(theirs.running()) << "only the test's own emulator is shut down";
}

// Its window in front is the emulator in use by hand, however long ago it came forward.
TEST_F(Emulator, InFrontItIsInUseAndNeverShutDown) {
    config.devices.idleMinutes = 1;
    config.devices.stopIdle = true;
    config.alerts.warnBeforeStopMinutes = 1;
    start();
    // Noted a single time: with no other window reported, the emulator still counts as in front
    // through all eight ticks, 248 seconds.
    h().noteFrontWindow(emulator->pid(), 7, "Android Emulator - Pixel_7:5554");
    for (int i = 0; i < 8; ++i) tick30();
    EXPECT_FALSE(h().status().headsUp);
    EXPECT_TRUE(eventsWith("Shut down Android").empty());
    ASSERT_EQ(h().status().devices.size(), 1u);
    // The idle time stays under a minute, which is why not even an announcement comes.
    EXPECT_LT(h().status().devices[0].idleSeconds, 60);
    EXPECT_TRUE(emulator->running());

    // Another window in front: from then on it sits unused.
    h().noteFrontWindow(getpid(), 8, "notes.txt");
    // The idle minute starts only now, so up to three ticks are needed before the announcement.
    for (int i = 0; i < 3 && !h().status().headsUp; ++i) tick30();
    EXPECT_TRUE(h().status().headsUp) << "announced once unused";
}

// ---- clearing the listed caches

TEST_F(DevicesAndContainers, CleaningEmptiesTheCachesButNotModelsOrWhatLinksPointAt) {
    auto cache = user / "cache1";
    user.write("cache1/a.bin", std::string(10000, 'x'));
    user.write("cache1/deep/b.bin", "b");
    // Lies outside the cache and is reached only through the link inside it.
    auto outside = tools.write("keep.txt", "not the cache's");
    ASSERT_EQ(::symlink(outside.c_str(), (cache + "/link").c_str()), 0);
    // One model file is enough to have the whole folder skipped, and the event has to say so.
    user.write("cache2/model.gguf", "weights");
    config.care.cleanCaches = {cache, user / "cache2"};

    h().handle(Command::plain(Command::Kind::clean));
    h().handle(Command::plain(Command::Kind::clean));  // while the first one runs: nothing
    h().runBackgroundWork();

    EXPECT_TRUE(isDirectory(cache)) << "the folder stays";
    EXPECT_FALSE(fileExists(cache + "/a.bin"));
    EXPECT_FALSE(fileExists(cache + "/deep"));
    // The link itself is removed as part of the cache, while the file it points at keeps its
    // content.
    EXPECT_FALSE(fileExists(cache + "/link"));
    EXPECT_EQ(test::slurp(outside), "not the cache's");
    EXPECT_TRUE(fileExists(user / "cache2/model.gguf"));
    auto said = eventsWith("Cleared rebuildable caches");
    ASSERT_EQ(said.size(), 1u);
    // rfind with position 0 matches only at the very start, so this checks how the text begins.
    EXPECT_EQ(said[0].rfind("Cleared rebuildable caches (asked from Tolvar): ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(". Skipped cache2 (it holds AI model files). It freed almost nothing"), std::string::npos)
        << said[0];
    EXPECT_TRUE(h().status().lastClean);
    // Set even though hardly anything was freed: the cache held about 10 kB.
    EXPECT_TRUE(h().status().lastCleanFreedGB);
}

TEST_F(DevicesAndContainers, ALowDiskClearsTheCachesAndTheEngineOnceUnlessPaused) {
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    fakeDocker();
    listing("", "");
    user.write("cache1/a.bin", std::string(10000, 'x'));
    config.care.cleanCaches = {user / "cache1"};
    config.care.cleanCachesBelowGB = 20;
    config.docker.clearWhenDiskLow = true;
    // 12 GB is under the limit of 20, and the same figure has to appear in the events as the
    // reason.
    system->realFreeGB = 12;
    minute();
    // The disk is still low on the second minute, but the clearing must not be repeated.
    minute();
    EXPECT_EQ(eventsWith("Cleared rebuildable caches (12 GB really free)").size(), 1u);
    EXPECT_EQ(eventsWith("Cleared Docker's build cache").size(), 1u);
    EXPECT_NE(eventsWith("Cleared Docker's build cache")[0].find(" (12 GB really free)"), std::string::npos);
    EXPECT_FALSE(fileExists(user / "cache1/a.bin"));

    h().handle(Command::pause(60));
    // A new file after the first clearing, so that its survival says something about the paused
    // minutes.
    user.write("cache1/b.bin", "b");
    for (int i = 0; i < 3; ++i) minute();
    EXPECT_TRUE(fileExists(user / "cache1/b.bin")) << "paused: nothing is cleared";
}

// With the engine's disk figures known and its clearing left to the person, the low-disk alert
// says how much of it Tolvar could clear.
TEST_F(DevicesAndContainers, TheLowDiskAlertNamesWhatTheEngineCouldGiveBack) {
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    fakeDocker();
    listing("", "");
    // Plenty of space at first, so that the engine's disk figures are known before the disk runs
    // low; the alert can only name what was already measured.
    system->realFreeGB = 500;
    minute();
    minute();
    ASSERT_TRUE(h().status().docker && h().status().docker->disk);
    system->realFreeGB = 12;
    minute();
    auto said = eventsWith("Docker's build cache and untagged images, 1.7 GB;");
    EXPECT_EQ(said.size(), 1u);
}

// An engine app left open for hours with no container running leads the stale list, as one item.
TEST_F(DevicesAndContainers, AnEngineAppLeftOpenWithNoContainerLeadsTheStaleList) {
    constexpr pid_t appPid = 4'190'102;
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    test::FakeProcess app = test::proc("Docker Desktop", 1.0);
    app.path = "/opt/docker-desktop/Docker Desktop.app/Contents/MacOS/Docker Desktop";
    processes->add(appPid, app);
    fakeDocker();
    listing("", "");
    config.docker.suggestQuitHours = 1;
    // 62 calls of 61 seconds are 3782 seconds, just past the hour set above.
    for (int i = 0; i < 62; ++i) minute();
    const auto& stale = h().status().stale;
    ASSERT_FALSE(stale.empty());
    EXPECT_EQ(stale.front().id, "docker");
    EXPECT_TRUE(stale.front().title.ends_with(" (no containers running)")) << stale.front().title;
    EXPECT_EQ(stale.front().pid, appPid);
    // The app must not be listed a second time as an ordinary idle program next to the engine's
    // own item.
    EXPECT_EQ(std::count_if(stale.begin(), stale.end(), [&](const StaleItem& item) { return item.pid == appPid; }), 1);
}

TEST_F(DevicesAndContainers, SupportFilesOutsideTheirFolderAreNeverDeleted) {
    // The test's home has no such support folder, so the request ends as already gone.
    h().handle(Command::deleteDeviceSupport("iPhone14,2 17.0"));
    h().runBackgroundWork();
    EXPECT_EQ(eventsWith("Didn't delete"),
              std::vector<std::string>{"Didn't delete the iPhone support files iPhone14,2 17.0: it's already gone"});
    // Turned down while the request is read, before a path is ever built from the name.
    EXPECT_FALSE(Command::parse("deletedevicesupport...")) << "a name with \"..\" is no request";
}

TEST_F(DevicesAndContainers, WithStartWhenDownTheEngineAndItsContainersAreStartedAgain) {
    processes->add(dockerdPid, test::proc("dockerd", 0.5));
    fakeDocker();
    config.docker.startWhenDown = true;
    listing("a1\tapi\trunning\n", "running\n");
    minute();
    // While the start-again waits, the engine answers again with api stopped.
    h().containerWatch().startHooks = Docker::StartHooks{[this](double) {
                                                             engineDown(false);
                                                             listing("a1\tapi\texited\n", "exited\n");
                                                         },
                                                         [](const std::string&) {}};
    engineDown(true);
    minute();
    // The first unanswered poll is tolerated; on the second the outage is told and the start-again
    // runs among the background jobs.
    minute();
    auto wentDown = eventsWith("stopped answering");
    ASSERT_EQ(wentDown.size(), 1u);
    // With the setting on, the alert says that a start is under way in the place where it would
    // otherwise explain how to turn the setting on.
    EXPECT_NE(wentDown[0].find("api. Tolvar is starting it again. A full disk stops it too"), std::string::npos);
    EXPECT_EQ(eventsWith("is answering again"),
              std::vector<std::string>{"Docker is answering again. Started api, which were running before."});
    EXPECT_EQ(h().status().events.front().level, Event::Level::alert) << "on its own: an alert";
    // Containers are started by id, a1, while the event calls them by name.
    EXPECT_NE(test::slurp(calls).find("start a1\n"), std::string::npos);
    // What was done without being asked is also kept as a notice on disk, newest first.
    auto notices = Notices::load(Paths::notices());
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().what, "Docker and api");
    EXPECT_EQ(
        notices.front().why,
        "started again on its own (docker.startWhenDown) after the engine stopped answering while containers ran");

    h().handle(Command::plain(Command::Kind::dockerStart));
    h().handle(Command::plain(Command::Kind::dockerStart));  // while one runs: nothing more
    h().runBackgroundWork();
    // One more than before: the two requests by hand led to a single start.
    EXPECT_EQ(eventsWith("is answering again").size(), 2u);
    EXPECT_EQ(h().status().events.front().level, Event::Level::info) << "asked by the user: an info event";
    EXPECT_EQ(Notices::load(Paths::notices()).front().why,
              "started again by you from Tolvar after the engine stopped answering while containers ran");
}
