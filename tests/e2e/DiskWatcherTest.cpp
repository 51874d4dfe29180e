// The real helper's disk watcher: a round at the first tick when the delay is 0, its report in
// "status.json", and the folder watch's table saved when the helper stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "cleanup/TolvarTrash.hpp"
#include "foundation/Files.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/PathNames.hpp"
#include "status/Status.hpp"

#include <fstream>

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The person's home with the helper's home inside it.
class DiskWatcherRun : public ::testing::Test {
protected:
    TempDir dir;
    std::string user = dir / "user";
    std::string home = dir / "user/.tolvar";

    void SetUp() override {
        ASSERT_EQ(sh("mkdir -p '" + home + "'"), 0);
        writeQuietConfig(home);
    }
    std::unique_ptr<HelperProcess> start(const std::map<std::string, std::string>& env,
                                         const std::string& binary = TOLVAR_BINARY) {
        std::map<std::string, std::string> all = env;
        all.emplace("HOME", user);
        for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            all.emplace(xdg, "");
        all.emplace("CLAUDE_CONFIG_DIR", "");
        all.emplace("CODEX_HOME", user + "/.codex");
        auto helper = std::make_unique<HelperProcess>(home, all, std::vector<std::string>{binary});
        EXPECT_TRUE(helper->started());
        return helper;
    }
    std::optional<Status> status() const { return Status::load(home + "/status.json"); }
};

}  // namespace

TEST_F(DiskWatcherRun, WithTheDelayAtZeroTheFirstTickLooksAtTheDiskAndStatusGainsIt) {
    auto helper = start({{"TOLVAR_DISK_DELAY", "0"}});
    ASSERT_TRUE(waitFor([&] { return status() && status()->disk; }, 60)) << helper->events();
    EXPECT_TRUE(fileExists(home + "/disk-sizes.json"));
    EXPECT_EQ(helper->end(SIGTERM), 0);
}

TEST_F(DiskWatcherRun, AFolderMadeWhileItRunsIsInTheChangeTableSavedAtStop) {
    auto helper = start({});
    // The first status is written after the start, once the folders are watched.
    ASSERT_TRUE(waitFor([&] { return status().has_value(); }, 30));
    ASSERT_EQ(sh("mkdir -p '" + user + "/made-now' && echo x > '" + user + "/made-now/file'"), 0);
    EXPECT_EQ(helper->end(SIGTERM), 0);
    auto table = readFile(home + "/disk-changes.json");
    ASSERT_TRUE(table);
    EXPECT_NE(table->find("\"" + user + "/made-now\""), std::string::npos) << *table;
    EXPECT_EQ(table->find(home), std::string::npos) << "the helper's own files never count";
}

// An emptying of the Trash that a kill cut short half-way: the next helper finishes it at start
// (the rest of the item and its ".trashinfo" go) and says so in one event.
TEST_F(DiskWatcherRun, TheNextHelperFinishesAnEmptyingAKillCutShortAndSaysSoOnce) {
    const std::string trashFolder = user + "/.local/share/Trash";
    FreedesktopTrash trash(FreedesktopTrash::Setup{trashFolder, user, ::getuid(), {}, {}});
    for (const char* file : {"a", "b/c", "z"})
        ASSERT_EQ(sh("mkdir -p '" + user + "/work/build/b' && echo x > '" + user + "/work/build/" + file + "'"), 0);
    TolvarTrash::setFile(home + "/trashed-by-tolvar.json");
    std::string placed;
    ASSERT_TRUE(
        TolvarTrash::moveAndRecord(trash, user + "/work/build", "build output", 10, Date{1'800'000'000}, &placed).ok());
    // Half-emptied when the kill came: the mark saved, part of the item gone.
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 1u);
    rows[0].warned = Date{1'800'000'000};
    rows[0].emptying = Date{1'800'100'000};
    ASSERT_TRUE(TolvarTrash::save(rows).ok());
    ASSERT_EQ(sh("rm -r '" + placed + "/a' '" + placed + "/b'"), 0);
    TolvarTrash::setFile("");

    auto helper = start({});
    const std::string said = "An emptying of the Trash was cut short when Tolvar stopped; finished it now: " + placed;
    ASSERT_TRUE(waitFor([&] { return helper->events().find(said) != std::string::npos; }, 30)) << helper->events();
    EXPECT_FALSE(fileExists(placed));
    EXPECT_FALSE(fileExists(trashFolder + "/info/build.trashinfo"));
    EXPECT_EQ(helper->end(SIGTERM), 0);
    const std::string events = helper->events();
    EXPECT_EQ(events.find(said), events.rfind(said)) << "said once";
}

// The program installed anew over the running helper's file (as the README's `install -D` does):
// the helper still starts its drill worker, from the file it was started from, and the drill runs.
TEST_F(DiskWatcherRun, ADrillAfterTheRunningProgramsFileWasReplacedStillRuns) {
    const std::string binary = dir / "bin/tolvar";
    ASSERT_EQ(sh("install -D -m 755 '" + std::string(TOLVAR_BINARY) + "' '" + binary + "'"), 0);
    auto helper = start({}, binary);
    ASSERT_TRUE(waitFor([&] { return status().has_value(); }, 30)) << helper->events();
    // A new file where the drill looks, then a new program file at the helper's path: a new
    // inode, the old one now "(deleted)" for the running helper.
    ASSERT_EQ(sh("mkdir -p '" + user + "/grew' && head -c 4000000 /dev/zero > '" + user + "/grew/blob'"), 0);
    struct stat before {};
    ASSERT_EQ(::stat(binary.c_str(), &before), 0);
    ASSERT_EQ(sh("install -D -m 755 '" + std::string(TOLVAR_BINARY) + "' '" + binary + "'"), 0);
    struct stat after {};
    ASSERT_EQ(::stat(binary.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "install put a new file in place";
    ASSERT_NE(slurp("/proc/" + std::to_string(helper->pid()) + "/maps").find(binary + " (deleted)"), std::string::npos)
        << "the helper runs a file no longer at its path";

    helper->ask("measuredisk");
    ASSERT_TRUE(waitFor([&] { return status() && status()->disk && status()->disk->drill; }, 90)) << helper->events();
    EXPECT_FALSE(helper->logged("the look at what grew didn't finish")) << helper->events();
    EXPECT_GE(status()->disk->drill->measured, 1) << "the worker ran and measured what changed";
    EXPECT_EQ(helper->end(SIGTERM), 0);
}

// A removal journal left in the helper's folder that is not the helper's own form (here, readable
// by others) is not acted on: the next helper moves it aside, says so once, and clears the temp
// file a write cut short left beside it.
TEST_F(DiskWatcherRun, TheNextHelperLeavesAJournalThatProvesNothingAndSaysSoOnce) {
    const std::string journals = home + "/worktree-removals";
    const std::string journal = journals + "/0123456789abcdef.journal";
    ASSERT_EQ(sh("mkdir -m 700 '" + journals + "' && printf 'tolvar worktree removal 2\\nstep deleting\\nworktree " +
                 user + "/wt\\nrepo " + user + "/shop\\nrecord " + user + "/Documents\\n' > '" + journal +
                 "' && chmod 644 '" + journal + "' && echo half > '" + journals + "/.tolvar-tmp-a1b2c3'"),
              0);
    ASSERT_EQ(sh("mkdir -p '" + user + "/Documents' && echo thesis > '" + user + "/Documents/thesis.md'"), 0);

    auto helper = start({});
    const std::string said = "left a removal journal that was not acted on (its mode is 0644, not 0600)";
    ASSERT_TRUE(waitFor([&] { return helper->events().find(said) != std::string::npos; }, 30)) << helper->events();
    EXPECT_EQ(helper->end(SIGTERM), 0);
    EXPECT_FALSE(fileExists(journal));
    EXPECT_TRUE(fileExists(journal + ".refused"));
    EXPECT_FALSE(fileExists(journals + "/.tolvar-tmp-a1b2c3"));
    EXPECT_EQ(readFile(user + "/Documents/thesis.md").value_or(""), "thesis\n");
    const std::string events = helper->events();
    EXPECT_EQ(events.find(said), events.rfind(said)) << "said once";
}

// A stop (SIGTERM) while the helper removes three merged worktrees at the person's request, once
// the first went: the job ends there, what it removed and what it kept are told before the helper
// exits, the others are whole, and the next start has nothing cut short to tell.
TEST_F(DiskWatcherRun, AStopDuringARemovalOfSeveralWorktreesEndsBetweenThemAndTellsWhatWent) {
    WorktreeRepo repo;
    std::vector<std::string> trees;
    for (const std::string name : {"a", "b", "c"}) {
        const std::string tree = repo.add(name, true);
        trees.push_back(tree);
        // Quiet for hours: its files first, then git's own files for it, written once its index
        // knows the files' new times.
        WorktreeRepo::run("find " + repo.q(tree) + " -exec touch -h -d '3 hours ago' {} + && git -C " + repo.q(tree) +
                          " status --porcelain > /dev/null && find " + repo.q(repo.repo + "/.git/worktrees/" + name) +
                          " -exec touch -h -d '2 hours ago' {} +");
    }
    // A conversation held in the first, through which the look at the disk finds the repository.
    ASSERT_EQ(sh("mkdir -p '" + user + "/.claude/projects/shop'"), 0);
    std::ofstream(user + "/.claude/projects/shop/s1.jsonl")
        << R"({"type":"user","cwd":")" + trees[0] + R"(","message":{"role":"user","content":"work on a"}})"
        << "\n";
    const std::string pause = dir / "paused";
    auto helper =
        start({{"TOLVAR_DISK_DELAY", "0"}, {"TOLVAR_PAUSE_AT", "worktree-told"}, {"TOLVAR_PAUSE_FILE", pause}});
    ASSERT_TRUE(waitFor([&] { return status() && status()->disk; }, 60)) << helper->events();
    helper->ask("removeworktrees");
    // Held once the first worktree went and was told; the stop comes while it waits.
    ASSERT_TRUE(waitFor([&] { return fileExists(pause); }, 60)) << helper->events();
    ASSERT_EQ(::kill(helper->pid(), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return helper->logged("Tolvar stopping"); }, 10)) << helper->events();
    ASSERT_EQ(::unlink(pause.c_str()), 0);
    EXPECT_EQ(helper->end(SIGTERM), 0);

    const std::string events = helper->events();
    const auto stopping = events.find("Tolvar stopping");
    // One went (the job takes them in the report's order), the others are whole.
    std::vector<std::string> gone, whole;
    for (const auto& tree : trees) (fileExists(tree) ? whole : gone).push_back(lastComponent(tree));
    ASSERT_EQ(gone.size(), 1u) << events;
    EXPECT_NE(events.find("Removed the merged worktree " + gone[0] + " (" + gone[0] +
                          ") by you: its code is in git; recreate: "),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("Removed 1 merged worktree ("), std::string::npos) << events;
    const auto kept = events.find("Kept 2 merged worktrees: ");
    ASSERT_NE(kept, std::string::npos) << events;
    EXPECT_GT(kept, stopping) << "told by the stop, before the helper ended";
    for (const auto& name : whole) {
        EXPECT_NE(events.find(name + " (Tolvar stopped before its turn)", kept), std::string::npos) << events;
        EXPECT_EQ(shOut("git -C " + repo.q(repo.root + "/" + name) + " status --porcelain && echo whole"), "whole\n")
            << name;
    }
    EXPECT_TRUE(folders::list(home + "/worktree-removals").empty()) << "every removal was told";

    // The next start: nothing was cut short, so nothing is told as such.
    ASSERT_EQ(::unlink((home + "/status.json").c_str()), 0);
    auto next = start({{"TOLVAR_DISK_DELAY", "0"}});
    ASSERT_TRUE(waitFor([&] { return status() && status()->disk; }, 60)) << next->events();
    EXPECT_EQ(next->end(SIGTERM), 0);
    EXPECT_EQ(next->events().find("a stop cut short"), std::string::npos) << next->events();
}
