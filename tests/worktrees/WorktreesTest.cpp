/*
 * Runs the worktree code against real git repositories made on disk, so the facts under test come
 * from git and not from a mock. A test sets up worktrees in a WorktreeRepo, calls Worktrees::list
 * and checks the facts, the removable verdicts and the wording of keptBecause; measure then adds
 * sizes and users to that list, and fresh looks at one worktree again. Time goes in as `now`,
 * often a day or more ahead, so that the last-hour rule adds no reason of its own. GitWrapper
 * replaces git where a test must count status runs or make one hang.
 */
#include "worktrees/Worktrees.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "disk/SizeCache.hpp"
#include "foundation/Files.hpp"
#include "platform/ProcFS.hpp"
#include "platform/ProgramLocator.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The pointer leads into `list`, so it holds only while that vector is alive and unchanged. Null
// means no entry has exactly this path.
const Worktree* named(const std::vector<Worktree>& list, const std::string& path) {
    for (const auto& w : list)
        if (w.path == path) return &w;
    return nullptr;
}

// git through a wrapper the locator hands out: every "status" is counted in a log, and, when
// asked, never answers.
struct GitWrapper {
    // Member order matters: log is built from dir, the script's text from log, and useIt from
    // script. Destruction runs the other way, so the override ends before the folder goes.
    TempDir dir;
    std::string log = dir / "status.log";
    // The script looks through every argument because "status" may follow options such as -C. For
    // a hang, exec turns the shell itself into the sleep, so killing that one process leaves no
    // child behind.
    explicit GitWrapper(bool hangOnStatus = false)
        : script(dir.write("git",
                           "#!/bin/sh\nfor a in \"$@\"; do if [ \"$a\" = status ]; then echo status >> '" + log +
                               "'; " + (hangOnStatus ? std::string("exec sleep 600; ") : std::string()) +
                               "fi; done\nexec /usr/bin/git \"$@\"\n",
                           0755)),
          useIt("git", script) {}
    int statusRuns() const {
        std::string text = slurp(log);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string script;
    ScopedProgramOverride useIt;
};

}  // namespace

TEST(Worktrees, ListsLinkedWorktreesWithTheirGitFacts) {
    WorktreeRepo r;
    const std::string done = r.add("done", true);
    const std::string open = r.add("open", false);
    const std::string held = r.add("held", true);
    r.git(r.repo, "worktree lock --reason 'because of x' " + r.q(held));
    const std::string bare = r.add("bare-lock", true);
    r.git(r.repo, "worktree lock " + r.q(bare));
    // Added by hand and not through add, because it has to be without a branch.
    const std::string detached = r.root + "/loose";
    r.git(r.repo, "worktree add -q --detach " + r.q(detached));

    // Thirty days ahead, every worktree is long past the quiet hour, so keptBecause gives just the
    // reason each one was set up for.
    const Date now = Date::now() + 86'400 * 30;
    auto list = Worktrees::list(r.repo, now);
    // done, open, held, bare-lock and loose.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(named(list, r.repo), nullptr);  // the main checkout is never listed

    const Worktree& d = *named(list, done);
    EXPECT_EQ(d.repo, r.repo);
    EXPECT_EQ(d.project, "shop");
    EXPECT_EQ(d.branch, "done");
    EXPECT_TRUE(d.merged);
    // rev-parse ends its output with a newline; the first 40 characters are the hash alone.
    EXPECT_EQ(d.head, shOut("git -C " + r.q(done) + " rev-parse HEAD").substr(0, 40));
    EXPECT_EQ(d.changed, 0);
    EXPECT_TRUE(d.keep.empty());
    EXPECT_FALSE(d.locked);
    // The dates come from the folder and git's files, never from `now`.
    EXPECT_LT(d.lastChange, now - 86'400);
    EXPECT_LT(d.created, now - 86'400);
    EXPECT_TRUE(d.removable(now));

    EXPECT_FALSE(named(list, open)->merged);
    EXPECT_EQ(named(list, open)->keptBecause(now), (std::vector<std::string>{"not merged yet"}));
    EXPECT_EQ(named(list, held)->locked, "because of x");
    EXPECT_EQ(named(list, held)->keptBecause(now), (std::vector<std::string>{"locked in git: because of x"}));
    // A lock without a reason is an empty text, which differs from the unset value of a worktree
    // that isn't locked.
    EXPECT_EQ(named(list, bare)->locked, "");
    EXPECT_EQ(named(list, detached)->branch, "(detached)");
    EXPECT_TRUE(named(list, detached)->merged);  // its commit is main's
}

// Both sides of the limit are counted from the worktree's own lastChange, so the result doesn't
// depend on how long the setup took: 3600 seconds of quiet is enough, 3599 is not.
TEST(Worktrees, FinishedAfterExactlyAnHourQuiet) {
    WorktreeRepo r;
    const std::string path = r.add("wt", true);
    auto list = Worktrees::list(r.repo, Date::now());
    ASSERT_EQ(list.size(), 1u);
    const Worktree& w = list[0];
    EXPECT_TRUE(w.removable(w.lastChange + 3600));
    EXPECT_FALSE(w.removable(w.lastChange + 3599));
    EXPECT_EQ(w.keptBecause(w.lastChange + 3599), (std::vector<std::string>{"changed in the last hour"}));
    EXPECT_TRUE(w.keptBecause(w.lastChange + 3600).empty());
}

TEST(Worktrees, StatusCountsChangesAndNewFilesWithQuotedNames) {
    WorktreeRepo r;
    const std::string path = r.add("wt", true);
    // Two edits to tracked files give changed = 2; 'my file.txt' and n1 to n6 give untracked = 7.
    // The space in the first name makes git put it in quotes in its short output, and the quotes
    // must not reach newFiles.
    r.run("cd " + r.q(path) + " && echo edit >> a.txt && echo edit >> wt.txt && touch 'my file.txt' n1 n2 n3 n4 n5 n6");
    auto list = Worktrees::list(r.repo, Date::now() + 86'400);
    ASSERT_EQ(list.size(), 1u);
    const Worktree& w = list[0];
    EXPECT_EQ(w.changed, 2);
    EXPECT_EQ(w.untracked, 7);
    ASSERT_TRUE(w.newFiles);
    // The names stop at five while untracked keeps the full count, so n5 and n6 are counted but
    // not named.
    EXPECT_EQ(*w.newFiles, (std::vector<std::string>{"my file.txt", "n1", "n2", "n3", "n4"}));
    EXPECT_TRUE(w.keep.empty());  // not asked while there is other work
    EXPECT_EQ(w.keptBecause(Date::now() + 86'400), (std::vector<std::string>{"2 uncommitted changes", "7 new files"}));
}

TEST(Worktrees, KeepsOnlyIgnoredFilesThatMayHoldData) {
    WorktreeRepo r;
    const std::string path = r.add("wt", true);
    // Linked worktrees share the main checkout's info/exclude, so these patterns also apply inside
    // wt and turn the files into ignored ones, not new ones.
    r.run("printf '.DS_Store\\n*.tsbuildinfo\\nsecrets/\\n' >> " + r.q(r.repo + "/.git/info/exclude"));
    r.run("cd " + r.q(path) +
          " && mkdir -p node_modules/x && touch node_modules/x/i.js .DS_Store tsconfig.tsbuildinfo");
    const Date now = Date::now() + 86'400;
    auto list = Worktrees::list(r.repo, now);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].keep.empty());
    EXPECT_TRUE(list[0].removable(now));

    // These two are ignored as well, but could be the only copy of something. An ignored folder is
    // reported once, with a slash at its end, and not file by file.
    r.run("cd " + r.q(path) + " && echo 'KEY=1' > .env && mkdir secrets && touch secrets/a");
    list = Worktrees::list(r.repo, now);
    EXPECT_EQ(list[0].keep, (std::vector<std::string>{".env", "secrets/"}));
    EXPECT_FALSE(list[0].removable(now));
    // Data worth keeping blocks a plain removal, but not one that moves the data away first.
    EXPECT_TRUE(list[0].removableMovingData(now));
    EXPECT_EQ(
        list[0].keptBecause(now),
        (std::vector<std::string>{"its .env and secrets/ may exist nowhere else (Remove moves them to the Trash)"}));
}

TEST(Worktrees, SecondListWithNothingChangedAsksGitNoStatus) {
    WorktreeRepo r;
    const std::string path = r.add("wt", true);
    r.add("other", false);
    GitWrapper git;
    Worktrees::FactsCache cache;
    const Date now = Date::now() + 86'400;
    auto first = Worktrees::list(r.repo, &cache, now);
    const int asked = git.statusRuns();
    // Without this check the later comparison could pass as 0 == 0 if the wrapper were never used.
    EXPECT_GT(asked, 0);
    // One entry for each of the two worktrees.
    EXPECT_EQ(cache.size(), 2u);
    auto second = Worktrees::list(r.repo, &cache, now);
    EXPECT_EQ(git.statusRuns(), asked);
    EXPECT_EQ(second, first);

    // A new commit moves the stamp: that worktree alone is asked again.
    r.run("cd " + r.q(path) + " && echo more >> wt.txt && git commit -q -am more");
    auto third = Worktrees::list(r.repo, &cache, now);
    EXPECT_GT(git.statusRuns(), asked);
    // The new commit is on the worktree's branch only, so a merged fact left over from the cache
    // would show here.
    EXPECT_FALSE(named(third, path)->merged);
}

TEST(Worktrees, StatusThatTimesOutIsNeverRemovable) {
    WorktreeRepo r;
    r.add("wt", true);
    GitWrapper git(true);
    Worktrees::FactsCache cache;
    const Date now = Date::now() + 86'400;
    auto list = Worktrees::list(r.repo, &cache, now, 5);
    ASSERT_EQ(list.size(), 1u);
    // A status without an answer is recorded as if there were work: one change and a bracketed
    // entry in keep. That blocks both kinds of removal, while keptBecause gives the one true
    // reason and not a made-up change.
    EXPECT_EQ(list[0].keep, (std::vector<std::string>{"(git didn't answer)"}));
    EXPECT_EQ(list[0].changed, 1);
    EXPECT_FALSE(list[0].removable(now));
    EXPECT_FALSE(list[0].removableMovingData(now));
    EXPECT_EQ(list[0].keptBecause(now), (std::vector<std::string>{"git didn't answer"}));
    EXPECT_TRUE(cache.empty());  // an answer git did not give is never kept
}

TEST(Worktrees, FoldersOfOneRepositoryGiveItOnce) {
    WorktreeRepo r;
    const std::string wt = r.add("wt", false);
    r.run("mkdir -p " + r.q(r.repo + "/src/deep"));
    TempDir plain;
    // Seven folders, one result: the empty and missing paths and the plain folder give nothing,
    // the two subfolders lead up to the checkout, and the linked worktree, named twice, leads back
    // to its main repository.
    EXPECT_EQ(Worktrees::repos({"", r.root + "/missing", r.repo + "/src/deep", r.repo + "/src", wt, wt, plain.path()}),
              (std::vector<std::string>{r.repo}));
    EXPECT_TRUE(Worktrees::list(r.repo, Date::now()).size() == 1);
    EXPECT_TRUE(Worktrees::list(plain.path(), Date::now()).empty());
}

TEST(Worktrees, FreshLooksAgainAndMeasuringFindsUsersAndSizes) {
    WorktreeRepo r;
    const std::string path = r.add("wt", true);
    const Date now = Date::now() + 86'400;
    auto list = Worktrees::list(r.repo, now);
    ASSERT_EQ(list.size(), 1u);

    std::vector<std::tuple<std::string, std::vector<std::string>>> asked;
    // Stands in for a disk walk: it records what it was asked and returns fixed values, the first
    // for restGB and the second for restPrivateGB.
    Worktrees::FolderSizes sizes = [&](const std::string& folder, const std::vector<std::string>& ignoring, Date) {
        asked.emplace_back(folder, ignoring);
        return std::pair<double, double>{0.5, 0.25};
    };
    // One use outside the worktree, one in a subfolder and one editor at its top. The editor comes
    // last, so picking the first match would give the wrong name.
    std::vector<Worktrees::Use> uses{{r.root + "/elsewhere", "node", false, false},
                                     {path + "/src", "vim", false, false},
                                     {path, "Cursor", true, false}};
    auto measured = Worktrees::measure(list, sizes, uses, now);
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_TRUE(measured[0].inUse);
    EXPECT_EQ(measured[0].openIn, "Cursor");  // an editor before a plain process
    EXPECT_FALSE(measured[0].runsInside);
    EXPECT_EQ(measured[0].restGB, 0.5);
    EXPECT_EQ(measured[0].restPrivateGB, 0.25);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(std::get<0>(asked.back()), path);

    // fresh asks git again but carries the measured sizes over. Who has the folder open is not
    // carried over, as that may have changed since.
    auto again = Worktrees::fresh(measured[0], now);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->restGB, 0.5);
    EXPECT_FALSE(again->openIn);
    r.git(r.repo, "worktree remove " + r.q(path));
    EXPECT_FALSE(Worktrees::fresh(measured[0], now));
}

TEST(Worktrees, CurrentUsesNameTheProgramsWorkingInAFolder) {
    WorktreeRepo r;
    const std::string wt = r.add("wt", true);
    // exec keeps the process id, so child.pid() ends up naming the sleep, with the worktree as its
    // working folder.
    ChildProcess child({"/bin/sh", "-c", "cd " + WorktreeRepo::q(wt) + " && exec sleep 600"});
    const pid_t pid = child.pid();
    // Once the exe link points to sleep, the cd before it has surely run; looking sooner could
    // find the shell still in another folder.
    ASSERT_TRUE(waitFor([pid] { return procfs::readProcessLink(pid, "exe").value_or("").ends_with("/sleep"); }, 10));
    auto uses = Worktrees::currentUses();
    auto it = std::find_if(uses.begin(), uses.end(), [&](const Worktrees::Use& u) { return u.folder == wt; });
    ASSERT_NE(it, uses.end());
    EXPECT_EQ(it->name, "sleep");
    EXPECT_FALSE(it->editor);
    // An empty size function is allowed: users are still matched to worktrees without any
    // measuring.
    auto list = Worktrees::measure(Worktrees::list(r.repo, Date::now()), {}, uses, Date::now());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].inUse);
    EXPECT_EQ(list[0].runsInside, "sleep");
    EXPECT_EQ(list[0].keptBecause(Date::now() + 86'400), (std::vector<std::string>{"sleep runs inside"}));
}

TEST(Worktrees, MeasuringThroughTheSizeCacheWalksOnlyOnce) {
    WorktreeRepo r;
    const std::string wt = r.add("wt", true);
    // The touches come after both files are written, since creating a file inside a folder updates
    // that folder's date. Random bytes keep a compressing file system from shrinking the files.
    r.run("echo target/ >> " + r.q(r.repo + "/.git/info/exclude") + " && cd " + r.q(wt) +
          " && touch Cargo.toml && mkdir -p target node_modules/p && head -c 12000000 /dev/urandom > target/app"
          " && head -c 5000000 /dev/urandom > node_modules/p/big.js && touch -d '3 hours ago' target/app target"
          " && touch -d '2 hours ago' node_modules/p node_modules");
    const Date now = Date::now() + 86'400;
    SizeCache cache;
    Worktrees::FolderSizes sizes = [&cache](const std::string& folder, const std::vector<std::string>& ignoring,
                                            Date at) { return cache.sizes(folder, ignoring, at); };
    auto measured = Worktrees::measure(Worktrees::list(r.repo, &cache.trees, now), sizes, {}, now);
    ASSERT_EQ(measured.size(), 1u);
    const Worktree& w = measured[0];
    // 12,000,000 bytes are about 0.0112 GB and pass the limit; the 5,000,000 in node_modules are
    // about 0.0047 GB and don't.
    ASSERT_EQ(w.builds.size(), 1u);  // node_modules is under 0.01 GB
    EXPECT_EQ(w.builds[0].path, wt + "/target");
    EXPECT_EQ(w.builds[0].kind, "Rust build");
    EXPECT_NEAR(w.builds[0].gb, 12e6 / 1073741824.0, 0.002);
    // Idle time counts from the worktree's last change, not from the three-hour-old date of
    // target.
    EXPECT_NEAR(w.builds[0].idleDays, (now - w.lastChange) / 86'400, 1e-6);
    EXPECT_LT(w.restGB, 0.002);  // build output left out of the rest
    ASSERT_TRUE(w.lastBuilt);
    EXPECT_EQ(*w.lastBuilt, *lastModified(wt + "/node_modules/p"));  // the small folder still counts
    const int walks = cache.walks;
    // Zero walks would make the comparison below prove nothing.
    EXPECT_GT(walks, 0);
    auto again = Worktrees::measure(Worktrees::list(r.repo, &cache.trees, now), sizes, {}, now);
    EXPECT_EQ(cache.walks, walks);
    EXPECT_EQ(again, measured);
}
