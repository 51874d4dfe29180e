// The helper's rows for the disk watcher: the reading round ticks it, "measuredisk" asks it, and
// its report reaches the status record.
#include <gtest/gtest.h>

#include "FinishedWorktree.hpp"
#include "HelperInProcess.hpp"
#include "ScopedEnv.hpp"
#include "WorktreeRepo.hpp"
#include "disk/DiskWatcher.hpp"
#include "disk/FolderWatch.hpp"
#include "foundation/Files.hpp"
#include "helper/StepKeys.hpp"
#include "relief/Notices.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

class HelperDisk : public HelperInProcess {
protected:
    TempDir user;
    // Built from the path of user and declared after it, so it is destroyed before the folder it
    // points to.
    ScopedUserHome person{user.path()};
    std::shared_ptr<DiskWatcher> disk;

    void SetUp() override {
        config = Config{};  // every setting as it comes
        system->cpuPercent = 0;
    }
    void makeWithDisk() {
        DiskWatcher::Setup setup;
        setup.clock = [this] { return clock; };
        setup.roots = std::vector<std::string>{};
        setup.running = [] { return std::vector<DrillRequest::App>{}; };
        disk = DiskWatcher::make(std::move(setup));
        // The watcher must be in place before make() builds the helper over it; wireDisk comes
        // last, as it is a call on the finished helper.
        machine.disk = disk;
        make();
        helper->wireDisk();
    }
    // The helper with the watcher after its first round, over a finished worktree.
    void lookAtFinishedWorktree(const FinishedWorktree& tree) {
        // With a delay of 0 the first reading round starts a disk round, which then waits for
        // runUntilIdle; the variable holds only until the end of this function.
        ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
        makeWithDisk();
        round();
        disk->runUntilIdle();
        ASSERT_TRUE(disk->report());
        ASSERT_EQ(disk->report()->finished(clock).size(), 1u) << "the round found " << tree.path;
    }
    void measure() {
        Command c;
        c.kind = Command::Kind::measureDisk;
        helper->handle(c);
    }
};

}  // namespace

TEST_F(HelperDisk, MeasureDiskTwiceWithinFiveMinutesStartsOneRoundAndOneDrill) {
    makeWithDisk();
    round();
    measure();
    clock += 120;
    // The first round has not been run to its end, so this request starts no other.
    measure();
    EXPECT_EQ(disk->rounds(), 1);
    EXPECT_EQ(disk->drillsStarted(), 1);
    disk->runUntilIdle();
    // The round ended at 120 s, so this request comes 299 s after it and starts nothing. The next,
    // another 300 s on, is 599 s after it and starts the second round and drill.
    clock += 299;
    measure();
    EXPECT_EQ(disk->rounds(), 1) << "the round was filed under five minutes ago";
    clock += 300;
    measure();
    EXPECT_EQ(disk->rounds(), 2);
    EXPECT_EQ(disk->drillsStarted(), 2);
    disk->stop();
}

TEST_F(HelperDisk, TheReadingRoundTicksTheWatcherAndItsReportGoesIntoTheStatus) {
    ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
    makeWithDisk();
    round();
    EXPECT_EQ(disk->rounds(), 1);
    EXPECT_EQ(disk->trend().points.size(), 1u);
    disk->runUntilIdle();
    // No further reading round is run: the watcher's report reaches the status, and the saved
    // file, as its own round ends.
    ASSERT_TRUE(helper->status().disk);
    EXPECT_EQ(helper->status().disk->at, disk->report()->at);
    auto saved = Status::load(Paths::status());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->disk);
    disk->stop();
}

TEST_F(HelperDisk, AHelperWithoutAQueueGetsAWatcherThatWatchesNothingAndWaits) {
    ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
    make();
    round();
    EXPECT_EQ(helper->disk().rounds(), 1);
    EXPECT_FALSE(helper->status().disk) << "its work waits for the test to run it";
    EXPECT_TRUE(helper->disk().folders().changed(Date{0}).empty());
}

TEST_F(HelperDisk, ClearingWorktreeBuildsThatChangedSinceTheLookClearsNothingAndSaysSo) {
    FinishedWorktree tree(user.path());
    // A fatal failure inside the fixture's function only returns from that function; this wrapper
    // ends the test too, before it goes on with a report that isn't there.
    ASSERT_NO_FATAL_FAILURE(lookAtFinishedWorktree(tree));
    // The change comes after the look, so the report still lists the worktree as finished; the
    // clearing has to look at the worktree again to refuse.
    tree.change();

    helper->handle(*Command::parse("clearworktreebuilds"));
    EXPECT_TRUE(disk->working());
    disk->runUntilIdle();
    EXPECT_FALSE(disk->working());
    EXPECT_EQ(lastText(Event::Level::info), "Nothing was cleared: wt (1 uncommitted change)");
    EXPECT_TRUE(fileExists(tree.packages));
    disk->stop();
}

TEST_F(HelperDisk, DeletingGrowthThatIsNotInTheLatestLookDeletesNothingAndSaysSo) {
    ScopedEnv delay("TOLVAR_DISK_DELAY", "0");
    makeWithDisk();
    round();
    disk->runUntilIdle();
    ASSERT_TRUE(disk->report());
    auto request = Command::parse("deletegrowth.00c0ffee");
    ASSERT_TRUE(request);
    helper->handle(*request);
    EXPECT_FALSE(disk->working());
    EXPECT_EQ(lastText(Event::Level::info), "Nothing was deleted: that item isn't in Tolvar's latest look at the disk");
    EXPECT_FALSE(Command::parse("deletegrowth.../x")) << "an id that is not one is never read as a request";
    disk->stop();
}

TEST_F(HelperDisk, TheDiskRequestsAreCarriedOutNotDropped) {
    makeWithDisk();
    // No round has been run here, so the requests have no report to act on; the test asks only
    // that none is answered as one the helper can't carry out.
    for (const char* name : {"clearworktreebuilds", "removeworktrees", "deletegrowth.ab12", "clearcheckpoints.app-1"}) {
        auto request = Command::parse(name);
        ASSERT_TRUE(request) << name;
        helper->handle(*request);
        for (const auto& text : texts(Event::Level::info))
            EXPECT_EQ(text.find("can't carry out"), std::string::npos) << text;
    }
    disk->runUntilIdle();
    EXPECT_FALSE(disk->working());
    disk->stop();
}

namespace {

// Every entry below a folder (but the excluded ones) with the content of each file: what a
// removal must leave alone.
std::string snapshot(const std::string& folder, const std::vector<std::string>& excluded) {
    std::string prune;
    // For wt this puts a -path ./wt -prune -o in front of the print, so find neither lists nor
    // enters that folder. Both find runs need it: the first records the names, folders included,
    // the second the files' contents.
    for (const auto& e : excluded) prune += " -path " + WorktreeRepo::q("./" + e) + " -prune -o";
    // Sorting makes two snapshots comparable whatever order find gives; the zero-separated names
    // survive spaces, and -r keeps sha1sum from running when there are no files.
    return shOut("cd " + WorktreeRepo::q(folder) + " && find ." + prune + " -print | sort && find ." + prune +
                 " -type f -print0 | sort -z | xargs -0 -r sha1sum");
}

}  // namespace

TEST_F(HelperDisk, RemovingMergedWorktreesRemovesAFinishedOneWithItsCardSavedAndSaysSo) {
    FinishedWorktree tree(user.path());
    ASSERT_NO_FATAL_FAILURE(lookAtFinishedWorktree(tree));
    // The worktree's folder and git's record of it, relative to the root: the two places the
    // removal may change.
    const std::vector<std::string> itsOwn{"wt", "shop/.git/worktrees/wt"};
    // Both snapshots are taken after the look, so what the look itself writes is not counted as a
    // change made by the removal.
    const std::string repoBefore = snapshot(tree.repo.root, itsOwn);
    const std::string personBefore = snapshot(user.path(), {});

    helper->handle(*Command::parse("removeworktrees"));
    disk->runUntilIdle();
    EXPECT_FALSE(fileExists(tree.path));
    // Nothing else changed: the repository (less the worktree's own record) and the person's files.
    EXPECT_FALSE(fileExists(tree.repo.repo + "/.git/worktrees/wt"));
    EXPECT_EQ(snapshot(tree.repo.root, itsOwn), repoBefore);
    EXPECT_EQ(snapshot(user.path(), {}), personBefore);
    // Read from the file, not from the helper: the card must outlive the folder it describes.
    auto cards = WorkCards::load(WorkCards::file());
    auto card = cards.card(tree.path);
    ASSERT_TRUE(card) << "its memory card";
    EXPECT_TRUE(card->removed);
    const std::string said = lastText(Event::Level::info);
    EXPECT_TRUE(said.starts_with("Removed 1 merged worktree (")) << said;
    EXPECT_TRUE(said.ends_with("): wt (wt). Their code is in git; branches and conversations are kept.")) << said;
    auto notices = Notices::load(Paths::notices());
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(notices.back().what.starts_with("1 merged worktree (")) << notices.back().what;
    EXPECT_NE(notices.back().why.find("; recreate: git -C "), std::string::npos) << notices.back().why;
    EXPECT_NE(readFile(WorkCards::log()).value_or("").find("- Recreate: "), std::string::npos);
    ASSERT_TRUE(helper->status().disk);
    EXPECT_TRUE(helper->status().disk->worktrees.empty());
    disk->stop();
}
