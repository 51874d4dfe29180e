// The disk watcher in-process: its rounds on a clock the test moves, drills with the real worker
// and with a worker that hangs, and the folder watch that names the drill's candidates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "FinishedWorktree.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "cleanup/TolvarTrash.hpp"
#include "disk/DiskWatcher.hpp"
#include "disk/FolderWatch.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/dispatch/DispatchClock.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A person's home with the helper's home inside it; the watcher's clock, queues and worker are
// the test's.
class DiskWatcherTest : public ::testing::Test {
protected:
    // Member order matters here: user and helperHome are built from dir, and person and tolvarHome
    // from those two, so each must be declared after what it reads.
    TempDir dir;
    std::string user = dir / "user";
    // The helper's home lies inside the folder the watcher is given as its root, so its own writes
    // happen within the watched tree. The candidate test below depends on this nesting.
    std::string helperHome = dir / "user/.tolvar";
    ScopedUserHome person{user};
    ScopedEnv tolvarHome{"TOLVAR_HOME", helperHome};
    ScopedEnv noProfile{"TOLVAR_PROFILE", std::nullopt};
    // This is the wall clock the watcher reads through setup.clock. It starts at the real time and
    // then moves only when a test moves it; being atomic, it may be read on another thread while
    // the test changes it.
    std::atomic<double> now{Date::now().seconds};
    // Delayed work runs on this second clock, separate from now. tick() moves both by the same
    // amount, but a test may advance just one of them.
    std::shared_ptr<ManualClock> ticks = std::make_shared<ManualClock>();
    Config config;
    std::vector<std::pair<Event::Level, std::string>> events;
    std::vector<std::string> alerts;
    std::vector<DiskReport> published;

    // The folder is made before Paths is pointed at it, and both happen before a test body can
    // build a watcher that reads or writes its state files there.
    void SetUp() override {
        ASSERT_EQ(sh("mkdir -p '" + helperHome + "'"), 0);
        Paths::overrideHomeForTesting(helperHome);
        Paths::ensure();
    }

    // Builds a watcher wired to the fixture's clocks and lists. By default it runs the real binary
    // as its worker; leaving seconds empty sets no drill budget of the test's own. The callbacks
    // capture this, so each test stops its watcher before the fixture goes away.
    std::shared_ptr<DiskWatcher> make(std::string worker = TOLVAR_BINARY, std::optional<double> seconds = {}) {
        DiskWatcher::Setup setup;
        setup.dispatchClock = ticks;
        setup.clock = [this] { return Date{now.load()}; };
        setup.roots = std::vector<std::string>{user};
        setup.worker = std::move(worker);
        setup.drillSeconds = seconds;
        // An empty list of running apps keeps whatever runs on the test machine out of the drill's
        // request.
        setup.running = [] { return std::vector<DrillRequest::App>{}; };
        auto watcher = DiskWatcher::make(std::move(setup));
        watcher->event = [this](Event::Level level, const std::string& text) { events.emplace_back(level, text); };
        watcher->alert = [this](const std::string& text) { alerts.push_back(text); };
        watcher->changed = [this](const DiskReport& report) { published.push_back(report); };
        return watcher;
    }
    // Moves both clocks first and only then hands in the reading, so the reading carries the new
    // time. Since time moves before the reading, the first tick of a test already comes 60 s after
    // the start. The one free figure is passed for both of the watcher's free-space arguments.
    void tick(DiskWatcher& w, double realFree, double seconds = 60, bool urgent = false) {
        now = now.load() + seconds;
        ticks->advance(seconds);
        w.tick(urgent, config, Date{now.load()}, realFree, realFree);
    }
    std::vector<std::string> texts(Event::Level level) const {
        std::vector<std::string> out;
        for (const auto& [l, text] : events)
            if (l == level) out.push_back(text);
        return out;
    }
};

}  // namespace

// Fourteen ticks of 60 s make 840 s and one of 59 s makes 899 s, with still no round; one more
// second reaches 900 and starts it. A delay that isn't a number, "abc", behaves like an unset one.
TEST_F(DiskWatcherTest, WithoutTheDelaySetNoRoundStartsInTheFirst900Seconds) {
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("abc")}) {
        ScopedEnv delay("TOLVAR_DISK_DELAY", value);
        auto w = make();
        for (int i = 0; i < 14; ++i) tick(*w, 100);  // 840 s
        tick(*w, 100, 59);
        EXPECT_EQ(w->rounds(), 0) << value.value_or("(unset)");
        tick(*w, 100, 1);
        EXPECT_EQ(w->rounds(), 1) << value.value_or("(unset)");
        w->stop();
    }
}

TEST_F(DiskWatcherTest, WithTheDelayAtZeroTheFirstTickStartsARoundThatPublishesItsReport) {
    ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
    ASSERT_EQ(sh("mkdir -p '" + user + "/.cache/pip' && head -c 100000 /dev/zero > '" + user + "/.cache/pip/x'"), 0);
    auto w = make();
    std::vector<Config> done;
    // Must be set before the tick, because the round that tick starts is the one expected to call
    // it.
    w->roundDone = [&](const Config& c) { done.push_back(c); };
    tick(*w, 100);
    EXPECT_EQ(w->rounds(), 1);
    // The round's work is still queued at this point, so measuring stays true until runUntilIdle()
    // has carried it out. That is what lets the next tick show that no second round is added.
    EXPECT_TRUE(w->schedule().measuring);
    tick(*w, 100);
    EXPECT_EQ(w->rounds(), 1) << "no second round while one is under way";
    w->runUntilIdle();
    EXPECT_FALSE(w->schedule().measuring);
    // Nothing moves now while the queues run, so the round's time can be compared exactly with the
    // clock.
    EXPECT_EQ(w->schedule().lastRound, Date{now.load()});
    ASSERT_EQ(published.size(), 1u);
    ASSERT_TRUE(w->report());
    EXPECT_EQ(done.size(), 1u);
    EXPECT_TRUE(fileExists(helperHome + "/disk-sizes.json"));
    EXPECT_TRUE(fileExists(helperHome + "/disk-history.json"));
    EXPECT_TRUE(fileExists(helperHome + "/disk-trend.json"));
    w->stop();
}

// The switch stops what the watcher would begin by itself: the folder watch, rounds and drills set
// off by readings, and the trend file. measureNow() passes it by and starts one round and one
// drill.
TEST_F(DiskWatcherTest, SwitchedOffItWatchesNoFolderAndReadingsStartNoRoundOrDrillButAskingStillLooks) {
    ScopedEnv off("TOLVAR_NO_DISK_WATCH", "1");
    ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
    auto w = make();
    w->startFolders(0.05);
    EXPECT_FALSE(w->folders().isRunning());
    tick(*w, 50);
    tick(*w, 40);           // a fall of 10 GB within the hour
    tick(*w, 1, 60, true);  // below the floor
    w->runUntilIdle();
    EXPECT_EQ(w->rounds(), 0);
    EXPECT_EQ(w->drillsStarted(), 0);
    EXPECT_FALSE(fileExists(helperHome + "/disk-trend.json"));
    w->measureNow(config, 1, 1);
    EXPECT_EQ(w->rounds(), 1) << "a look the person asks for still happens";
    EXPECT_EQ(w->drillsStarted(), 1);
    w->runUntilIdle();
    EXPECT_TRUE(w->report());
    // Called though the folder watch never ran: stopping it then must not leave a
    // disk-changes.json behind, whereas stopping a running watch does write one.
    w->stopFolders();
    EXPECT_FALSE(fileExists(helperHome + "/disk-changes.json"));
    w->stop();
}

// The first reading, 50, is the mark to fall from. At 48 the fall is 2 GB, at 46 it is 4 GB and
// the drill starts. At 45.5 the fall is 4.5 GB, still enough, but the drill under way holds back
// another.
TEST_F(DiskWatcherTest, AFallOfFourGBWithinTheHourDrillsOnceWithTheRealWorkerAndSaysSo) {
    ASSERT_EQ(sh("mkdir -p '" + user + "/.cache/someapp'"), 0);
    auto w = make();
    // The watch has to run before the blob is written, since the drill takes its candidates from
    // changes the watch has seen.
    w->startFolders(0.05);
    tick(*w, 50);
    // fallocate reserves real blocks quickly without writing the data. The readings given to
    // tick() are made up, so the file need not match the 4 GB fall.
    ASSERT_EQ(sh("fallocate -l 1G '" + user + "/.cache/someapp/blob'"), 0);
    tick(*w, 48);
    tick(*w, 46);
    EXPECT_EQ(w->drillsStarted(), 1);
    tick(*w, 45.5);
    EXPECT_EQ(w->drillsStarted(), 1) << "one drill at a time";
    // Only the dispatch clock moves, to let the waiting drill come due; without this step
    // runUntilIdle() would have no due drill to run.
    ticks->advance(65);  // the fall drill waits a little for the writing to settle
    w->runUntilIdle();
    EXPECT_EQ(w->workersStarted(), 1);
    EXPECT_FALSE(w->drills().drilling);
    auto info = texts(Event::Level::info);
    ASSERT_EQ(info.size(), 1u) << (events.empty() ? "" : events.back().second);
    EXPECT_EQ(info[0].rfind("Free space fell ", 0), 0u) << info[0];
    EXPECT_NE(info[0].find(" within an hour."), std::string::npos) << info[0];
    EXPECT_NE(info[0].find("someapp"), std::string::npos) << info[0];
    ASSERT_TRUE(w->report() && w->report()->drill);
    EXPECT_EQ(w->report()->drill->leaves.size(), 1u);
    EXPECT_TRUE(alerts.empty());
    w->stopFolders();
    w->stop();
}

// This one runs in real time: a budget of 1 s and a grace of 15 s make 16 s, the figure in the
// warning. The lower bound allows half a second of slack; the upper one is wide for slow machines
// yet far below the 600 s the worker would sleep.
TEST_F(DiskWatcherTest, AWorkerThatHangsIsEndedAfterItsBudgetAndTheGraceWithAWarning) {
    // exec puts sleep in the shell's place, so the process the watcher started is the one that
    // hangs and no child outlives it.
    std::string hangs = dir.write("hangs", "#!/bin/sh\nexec sleep 600\n", 0755);
    auto w = make(hangs, 1);
    w->startFolders(0.05);
    // Gives the drill a changed folder to look at; with none it would file an empty result and
    // never start the worker.
    ASSERT_EQ(sh("mkdir -p '" + user + "/made'"), 0);
    auto began = std::chrono::steady_clock::now();
    w->measureNow(config, 50, 50);
    w->runUntilIdle();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(took, 1 + 15 - 0.5);
    EXPECT_LT(took, 120);
    EXPECT_EQ(w->workersStarted(), 1);
    EXPECT_EQ(texts(Event::Level::warning),
              std::vector<std::string>{"Disk Insight: the look at what grew didn't finish: its worker was ended after "
                                       "16 s, its time budget and grace"});
    EXPECT_FALSE(w->drills().drilling);
    w->stopFolders();
    w->stop();
}

TEST_F(DiskWatcherTest, AWorkerThatFailsKeepsTheEarlierResult) {
    // The script reads all its input before it exits, so the request can be written in full and
    // the failure seen is the exit status 65, not a broken pipe.
    std::string fails = dir.write("fails", "#!/bin/sh\ncat > /dev/null\nexit 65\n", 0755);
    auto w = make(fails);
    w->startFolders(0.05);
    // A drill with no changed folders files an empty result and starts no worker.
    w->measureNow(config, 50, 50);
    w->runUntilIdle();
    EXPECT_EQ(w->workersStarted(), 0);
    ASSERT_TRUE(w->report() && w->report()->drill);
    EXPECT_TRUE(w->report()->drill->leaves.empty());
    EXPECT_TRUE(events.empty()) << "an empty result tells nothing";

    // Now there is a candidate, so the second drill does start the worker, which fails.
    ASSERT_EQ(sh("mkdir -p '" + user + "/made'"), 0);
    now = now.load() + 300;
    w->measureNow(config, 50, 50);
    w->runUntilIdle();
    EXPECT_EQ(w->workersStarted(), 1);
    EXPECT_EQ(texts(Event::Level::warning),
              std::vector<std::string>{"Disk Insight: the look at what grew didn't finish: its worker couldn't read "
                                       "the request (exit status 65)"});
    // The result of the first drill is still in the report: the failed one neither removed nor
    // replaced it.
    ASSERT_TRUE(w->report() && w->report()->drill);
    EXPECT_TRUE(w->report()->drill->leaves.empty());
    w->stopFolders();
    w->stop();
}

TEST_F(DiskWatcherTest, AFolderMadeNowIsACandidateAndTheHelpersOwnHomeNeverIs) {
    auto w = make();
    w->startFolders(0.05);
    // Taken before the folders are made, so both changes fall after it.
    Date since{now.load()};
    ASSERT_EQ(sh("mkdir -p '" + user + "/projects/new' && echo x > '" + helperHome + "/own.json'"), 0);
    auto changed = w->folders().changed(since);
    bool made = false;
    for (const auto& entry : changed) {
        // mkdir -p makes both levels at once, so either the new folder or its parent counts as the
        // change being found.
        if (entry.path == user + "/projects/new" || entry.path == user + "/projects") made = true;
        // rfind with position 0 matches only at the start of the path, so this refuses the
        // helper's home and whatever lies below it.
        EXPECT_NE(entry.path.rfind(helperHome, 0), 0u) << entry.path;
    }
    EXPECT_TRUE(made);
    w->stopFolders();
    EXPECT_TRUE(fileExists(helperHome + "/disk-changes.json"));
    w->stop();
}

TEST_F(DiskWatcherTest, WritersGoIntoTheDrillsRequest) {
    auto w = make();
    // Noted at the current time, so both writers fall within the 600 s asked for next.
    w->noteWriters({{"cc", 2}, {"ld", 0.5}}, Date{now.load()});
    auto top = w->writersSince(Date{now.load() - 600});
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name, "cc");
    w->stop();
}

// Three days on nothing in the worktree is recent; builds are cleared on their own, removals are
// left out so the worktree stays to be looked at.
class DiskWatcherTidy : public DiskWatcherTest {
protected:
    // As a member it is in force before the watcher is made and through the whole test, so the
    // first tick starts a round.
    ScopedEnv delay{"TOLVAR_DISK_DELAY", "0"};
    FinishedWorktree tree{user};

    // Rather than back-dating files, this moves both clocks on by 259,200 s, so the worktree just
    // made on disk looks three days old to the watcher.
    std::shared_ptr<DiskWatcher> makeThreeDaysOn() {
        now = now.load() + 3 * 86'400;
        ticks->advance(3 * 86'400);
        config.tidy.worktreeBuilds = Config::TidyMode::auto_;
        config.tidy.mergedWorktrees = Config::TidyMode::off;
        return make();
    }
};

TEST_F(DiskWatcherTidy, ARoundClearsAFinishedWorktreesBuildOutputOnItsOwnAndSaysSo) {
    auto w = makeThreeDaysOn();
    tick(*w, 50);
    w->runUntilIdle();
    // Only the packages go; package.json, which belongs to the work itself, must stay.
    EXPECT_FALSE(fileExists(tree.path + "/node_modules"));
    EXPECT_TRUE(fileExists(tree.path + "/package.json"));
    EXPECT_FALSE(w->working());
    std::vector<std::string> cleared;
    for (const auto& text : alerts)
        if (text.starts_with("Cleared packages and build output from 1 finished worktree (work merged into main, "
                             "nothing changed): "))
            cleared.push_back(text);
    EXPECT_EQ(cleared.size(), 1u) << ::testing::PrintToString(alerts);
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].what.ends_with("): wt (node_modules)")) << notices[0].what;
    ASSERT_TRUE(w->report());
    ASSERT_EQ(w->report()->worktrees.size(), 1u);
    EXPECT_TRUE(w->report()->worktrees[0].builds.empty());
    // Clearing changes what the first report said, so a second one follows, and w->report() above
    // is already the later one.
    EXPECT_EQ(published.size(), 2u) << "the round's report, then the one without the cleared builds";
    w->stop();
}

TEST_F(DiskWatcherTidy, WhilePausedARoundDeletesNothingAndSaysNothing) {
    auto w = makeThreeDaysOn();
    // Set before the tick so that it holds for the whole round. The rest matches the test above,
    // so the pause alone accounts for nothing being cleared.
    w->paused = [] { return true; };
    tick(*w, 50);
    w->runUntilIdle();
    ASSERT_TRUE(w->report());
    // Shows the round really looked and had something to clear; otherwise the checks for silence
    // below would pass on a round that found nothing.
    ASSERT_EQ(w->report()->worktrees.size(), 1u) << "the round found the worktree";
    EXPECT_TRUE(fileExists(tree.packages));
    EXPECT_FALSE(w->working());
    EXPECT_TRUE(alerts.empty()) << ::testing::PrintToString(alerts);
    EXPECT_TRUE(Notices::load(Paths::notices()).empty());
    w->stop();
}

// Two rounds are needed: the first only announces and leaves the item in place, the second, a day
// and a minute later, empties it.
TEST_F(DiskWatcherTest, TheTrashHousekeepingOfARoundAnnouncesAnOldItemAndEmptiesItADayLater) {
    ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
    const std::string trash = user + "/.local/share/Trash";
    const std::string item = trash + "/files/old.log";
    // Lays out a home Trash as the desktop standard has it: the item under files and, under info,
    // a record of the same name with .trashinfo added.
    ASSERT_EQ(sh("mkdir -p '" + trash + "/files' '" + trash + "/info' && echo x > '" + item +
                 "' && printf '[Trash Info]\\nPath=/tmp/old.log\\nDeletionDate=2026-01-01T00:00:00\\n' > '" + trash +
                 "/info/old.log.trashinfo'"),
              0);
    struct stat st {};
    // The record carries the file's device and inode numbers, so they are read from the real file;
    // lstat would describe a link itself, not its target.
    ASSERT_EQ(::lstat(item.c_str(), &st), 0);
    // Recorded as put there 30 days before the test's clock, old enough for the first round to
    // announce it.
    TolvarTrash::record(TrashedItem{item, trash + "/info/old.log.trashinfo", static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino), "2026-01-01T00:00:00"},
                        "an old log", 2, Date{now.load() - 30 * 86'400});
    auto w = make();
    // Counts by the opening words because the text goes on after the bracket with details the test
    // leaves open.
    auto said = [this](const std::vector<std::string>& texts, const std::string& start) {
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
    };
    // A free figure far above any capacity keeps the disk from counting as nearly full.
    tick(*w, 1e6);
    w->runUntilIdle();
    EXPECT_EQ(said(alerts, "Tolvar will empty 1 item it put in the Trash tomorrow at the earliest: old.log ("), 1)
        << ::testing::PrintToString(alerts);
    EXPECT_TRUE(fileExists(item));

    // 86,460 s puts the second round just past the full day the announcement promised.
    tick(*w, 1e6, 86'400 + 60);
    w->runUntilIdle();
    EXPECT_EQ(w->rounds(), 2);
    EXPECT_FALSE(fileExists(item));
    EXPECT_EQ(said(texts(Event::Level::info), "Emptied from the Trash what Tolvar had put there: old.log ("), 1);
    auto notices = Notices::load(Paths::notices());
    // One notice after both rounds: the announcement left none, only the emptying did.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].what.starts_with("1 item Tolvar had put in the Trash: old.log (")) << notices[0].what;
    w->stop();
}
