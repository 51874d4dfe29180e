/*
 * Tries the removal of git worktrees on real temporary repositories, with real child processes and
 * a Trash in a temporary home. Most removal tests take a record from Worktrees::list and hand it
 * to Worktrees::removeWhy, which answers nothing when the worktree is gone and a reason when it
 * was kept. After a success takeRemoval gives out the details once; after a refusal the tests look
 * for the files, the Trash records and the journal to be as they were. Hooks at the named steps
 * "checked", "setAside" and "deleting" let a test change the disk in the middle of a removal. The
 * remaining tests feed the building blocks, such as usedBy, isCache and recreate, with plain
 * values.
 */
#include "worktrees/WorktreeSafety.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "RecordingTrash.hpp"
#include "TempHome.hpp"
#include "WorktreeRemoving.hpp"
#include "WorktreeRepo.hpp"
#include "cleanup/TolvarTrash.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/PathNames.hpp"
#include "platform/ProcFS.hpp"
#include "worktrees/RemovalJournal.hpp"
#include "worktrees/Worktrees.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A child working in `folder` (or, with `holding`, working in "/" and holding that file open).
std::unique_ptr<ChildProcess> sleeper(const std::string& folder, const std::string& holding = "") {
    // With exec the shell becomes sleep and keeps its pid, so the pid of the child is the one the
    // answers must name. File descriptor 3 stays open across exec, which is how the second form
    // holds a file while working in "/".
    std::string line = holding.empty() ? "cd " + WorktreeRepo::q(folder) + " && exec sleep 600"
                                       : "exec 3< " + WorktreeRepo::q(holding) + "; cd / && exec sleep 600";
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", line});
    pid_t pid = child->pid();
    // Until exec has happened the process is still the shell, and a look at that moment would name
    // sh instead of sleep. Waiting for the exe link to end in /sleep removes that race.
    EXPECT_TRUE(waitFor([pid] { return procfs::readProcessLink(pid, "exe").value_or("").ends_with("/sleep"); }, 10));
    return child;
}

}  // namespace

TEST(WorktreeSafety, WhoUsesAFolder) {
    TempDir dir;
    // The folder is resolved first because a temporary folder may itself be reached through a
    // link, and the expected answers are built from its real path.
    const std::string root = folders::realPath(dir.path()).value_or(dir.path());
    const std::string wt = root + "/wt";
    sh("mkdir -p '" + wt + "/src' && ln -s '" + wt + "' '" + root + "/link'");
    using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Case {
        const char* what;
        std::vector<WorktreeSafety::Process> processes;
        Pairs services;
        std::optional<std::string> answer;
    };
    const pid_t self = ::getpid();
    // The label is the last part of the executable's path, or "pid 12" when that is unknown. File
    // names in the answers are relative to the worktree. The sibling "wt-old" begins with the same
    // letters as "wt", so a plain prefix comparison would wrongly count it as inside. The ending
    // "(deleted)" is how Linux marks a mapped file that has been unlinked, and the path must still
    // match with it.
    const std::vector<Case> cases{
        {"nobody", {{10, "/elsewhere", "/usr/bin/node", {"/tmp/x"}, {"/usr/lib/libc.so.6"}}}, {}, std::nullopt},
        {"working folder through a link",
         {{11, root + "/link/src", "/usr/bin/node", {}, {}}},
         {},
         "node (pid 11) runs in it"},
        {"no executable known", {{12, wt, std::nullopt, {}, {}}}, {}, "pid 12 (pid 12) runs in it"},
        {"executable inside", {{13, "/", wt + "/bin/tool", {}, {}}}, {}, "tool (pid 13) runs in it"},
        {"a file open",
         {{14, "/", "/usr/bin/less", {"/etc/passwd", wt + "/src/notes.txt"}, {}}},
         {},
         "less (pid 14) has src/notes.txt open"},
        {"a file mapped",
         {{17, "/", "/usr/bin/sqlite3", {"/etc/passwd"}, {"/usr/lib/libc.so.6", wt + "/db.sqlite (deleted)"}}},
         {},
         "sqlite3 (pid 17) has db.sqlite (deleted) mapped"},
        {"the helper itself", {{self, wt, "/usr/bin/tolvar", {}, {}}}, {}, std::nullopt},
        {"a service before a process",
         {{15, wt, "/usr/bin/node", {}, {}}},
         Pairs{{"api", {"/srv", wt + "/server.sh"}}},
         "Tolvar's service api runs from it"},
        {"a sibling folder with the same start", {{16, wt + "-old", "/usr/bin/node", {}, {}}}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WorktreeSafety::usedBy(wt, c.processes, c.services), c.answer) << c.what;
}

TEST(WorktreeSafety, ServicePathsTakeTheFolderAndAbsoluteWords) {
    Service api("a1", "api");
    api.directory = "~/code/api";
    // Of these words only the absolute ones are kept: "server.js" and the empty word are dropped,
    // while the directory is added in front with its ~ expanded.
    api.command = {"/usr/bin/node", "server.js", "/srv/conf.json", ""};
    Service none("a2", "none");
    auto paths = WorktreeSafety::servicePaths({api, none});
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].first, "api");
    EXPECT_EQ(paths[0].second,
              (std::vector<std::string>{Paths::userHome() + "/code/api", "/usr/bin/node", "/srv/conf.json"}));
    // A service without paths keeps its row with an empty list, so the answer has one row for each
    // service passed in.
    EXPECT_TRUE(paths[1].second.empty());
}

TEST(WorktreeSafety, LiveProcessesOfTheUserAreSeen) {
    WorktreeRepo r;
    const std::string wt = r.add("wt", true);
    r.run("echo notes > " + r.q(wt + "/notes.txt"));
    auto inside = sleeper(wt);
    auto holding = sleeper("/", wt + "/notes.txt");
    // The pids are copied while both children exist, because the expected texts still need them
    // after the children are reset.
    const std::string pidIn = std::to_string(inside->pid()), pidHolding = std::to_string(holding->pid());
    auto who = WorktreeSafety::usedBy(wt, WorktreeSafety::processes(), {});
    ASSERT_TRUE(who);
    // Both children use the folder and the order in which processes are found is not fixed, so
    // either answer is right. Once the first child has ended, the answer is certain and is
    // compared exactly.
    EXPECT_TRUE(*who == "sleep (pid " + pidIn + ") runs in it" ||
                *who == "sleep (pid " + pidHolding + ") has notes.txt open")
        << *who;
    inside.reset();
    EXPECT_EQ(WorktreeSafety::usedBy(wt, WorktreeSafety::processes(), {}),
              "sleep (pid " + pidHolding + ") has notes.txt open");
    holding.reset();
    EXPECT_EQ(WorktreeSafety::usedBy(wt, WorktreeSafety::processes(), {}), std::nullopt);
}

TEST(WorktreeSafety, SizeWordsAndByteCounts) {
    // Units are powers of 1000. KB are whole numbers, MB have up to one decimal and GB and TB up
    // to two, with trailing zeros dropped. Rounding can reach the next unit: 999'999 bytes round
    // to 1000 KB, which is shown as 1 MB. At the halfway point, 1499 gives 1 KB and 1500 gives 2
    // KB.
    const std::vector<std::pair<std::int64_t, std::string>> counts{
        {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},         {1000, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},          {999'999, "1 MB"},          {1'500'000, "1.5 MB"},
        {12'345'678, "12.3 MB"}, {1'000'000'000, "1 GB"}, {2'345'678'901, "2.35 GB"}, {1'234'000'000'000, "1.23 TB"},
    };
    for (const auto& [bytes, text] : counts) EXPECT_EQ(WorktreeSafety::byteCountText(bytes), text) << bytes;

    using K = WorktreeSafety::Kept;
    EXPECT_EQ(WorktreeSafety::words({}, 2), "");
    EXPECT_EQ(WorktreeSafety::words({K{".env", 5}, K{"data.db", 2'000}}, 2), ".env (5 bytes), data.db (2 KB)");
    // The second argument limits how many entries are named; of three entries with a limit of 2,
    // the third is only counted.
    EXPECT_EQ(WorktreeSafety::words({K{"a", 1}, K{"b", 2}, K{"c", 3}}, 2), "a (1 byte), b (2 bytes) and 1 more");
}

TEST(WorktreeSafety, RecreateCommands) {
    const std::string head = "0123456789abcdef0123";
    // Arguments are quoted only where the shell needs it, so the path with a space gets quotes and
    // /r/shop does not. The part in brackets makes the branch anew from the first twelve
    // characters of the head.
    EXPECT_EQ(
        WorktreeSafety::recreate("/w/my wt", "/r/shop", "feature/x", head),
        "git -C /r/shop worktree add '/w/my wt' feature/x (or git -C /r/shop worktree add -b feature/x '/w/my wt' "
        "0123456789ab if the branch is gone)");
    // Without a head there is nothing to make the branch from, so the second command is left out.
    EXPECT_EQ(WorktreeSafety::recreate("/w/wt", "/r/shop", "x", std::nullopt), "git -C /r/shop worktree add /w/wt x");
    EXPECT_EQ(WorktreeSafety::recreate("/w/wt", "/r/shop", "(detached)", head),
              "git -C /r/shop worktree add --detach /w/wt 0123456789ab");
    // An empty branch is treated like "(detached)", and with no head either, the command keeps a
    // placeholder for the reader to fill in.
    EXPECT_EQ(WorktreeSafety::recreate("/w/wt", "/r/shop", "", std::nullopt),
              "git -C /r/shop worktree add --detach /w/wt <commit>");
    // A head from a record that is not git's own never runs as shell text.
    EXPECT_EQ(WorktreeSafety::recreate("/w/wt", "/r/shop", "", "$(touch x)"),
              "git -C /r/shop worktree add --detach /w/wt '$(touch x)'");
}

TEST(WorktreeSafety, RebuildableEntriesAndTheUsersData) {
    TempDir dir;
    const std::string wt = dir.path();
    dir.write("zig/build.zig", "");
    // The zig-out folder lies beside a build.zig but holds an APK, and the table below expects it
    // to be kept as data although its name is that of build output.
    dir.write("zig/zig-out/app.apk", "apk");
    dir.write("web/package.json", "{}");
    dir.write(".env", "KEY=1");
    struct Case {
        std::string entry;
        bool cache;
    };
    // A trailing slash marks a folder in git's listing, yet node_modules is recognised with or
    // without it. Several entries do not exist on disk, so for these the name and the place
    // decide.
    const std::vector<Case> cases{
        {"node_modules/", true}, {".env", false},     {"packages/app/build/", true}, {"logs/app.pyc", true},
        {"web/dist/", true},     {"build/", true},    {"zig/zig-out/", false},       {".DS_Store", true},
        {"x.tsbuildinfo", true}, {"secrets/", false}, {"node_modules", true},
    };
    for (const auto& c : cases) EXPECT_EQ(WorktreeSafety::isCache(c.entry, wt), c.cache) << c.entry;

    // The cache entry drops out and the .env is measured: "KEY=1" has five characters, hence 5
    // bytes.
    auto kept = WorktreeSafety::data(wt, std::vector<std::string>{"node_modules/", ".env"}, measureFolder());
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<WorktreeSafety::Kept>{{".env", 5}}));
}

TEST(WorktreeSafety, IgnoredListsAFolderOrWhatIsInsideNeverBoth) {
    WorktreeRepo r;
    const std::string wt = r.add("wt", true);
    // The first rule ignores what is in out and the second takes keep.txt out again. Git can then
    // no longer list out/ as a whole and has to name out/other instead.
    r.run("printf 'out/*\\n!out/keep.txt\\n' > " + r.q(r.repo + "/.git/info/exclude"));
    r.run("cd " + r.q(wt) + " && mkdir -p out node_modules/a && touch out/keep.txt out/other node_modules/a/b .env");
    auto ignored = WorktreeSafety::ignored(wt);
    ASSERT_TRUE(ignored);
    // The order of the listing is not part of what is promised, so both sides are compared sorted.
    std::sort(ignored->begin(), ignored->end());
    EXPECT_EQ(*ignored, (std::vector<std::string>{".env", "node_modules/", "out/other"}));
    // A folder is dropped when another entry lies inside it: out/ goes because of out/keep.txt.
    // The folder outer/ stays, as the comparison includes the slash. Listing both would let
    // handling the folder take along the file that was named on its own.
    EXPECT_EQ(WorktreeSafety::withoutEnclosingFolders({"out/", "out/keep.txt", "outer/", "node_modules/"}),
              (std::vector<std::string>{"out/keep.txt", "outer/", "node_modules/"}));
}

TEST(WorktreeSafety, RemovesAFinishedWorktreeAndItComesBack) {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    // The file and its folder are dated two hours back before the list is taken. Setting the
    // folder's time comes last, since creating a file in it would renew that time.
    r.run("echo __pycache__/ >> " + r.q(r.repo + "/.git/info/exclude") + " && mkdir -p " + r.q(wt + "/__pycache__") +
          " && head -c 5000 /dev/zero > " + r.q(wt + "/__pycache__/m.pyc") + " && touch -d '2 hours ago' " +
          r.q(wt + "/__pycache__/m.pyc") + " " + r.q(wt + "/__pycache__"));
    auto list = Worktrees::list(r.repo, Date::now());
    ASSERT_EQ(list.size(), 1u);
    // Counted from the recorded last change and not from the clock, so both sides of the limit can
    // be hit: 3'599 seconds after it the removal is refused, at 3'600 it goes ahead.
    const Date now = list[0].lastChange + 3600;
    EXPECT_EQ(Worktrees::removeWhy(list[0], now - 1, {}, false, rm.tools), "changed in the last hour");
    EXPECT_TRUE(fileExists(wt + "/__pycache__/m.pyc"));
    EXPECT_EQ(Worktrees::removeWhy(list[0], now, {}, false, rm.tools), std::nullopt);

    EXPECT_FALSE(fileExists(wt));
    EXPECT_TRUE(Worktrees::list(r.repo, now).empty());
    EXPECT_EQ(shOut("git -C " + r.q(r.repo) + " worktree list --porcelain").find(wt), std::string::npos);
    EXPECT_EQ(sh("git -C " + r.q(r.repo) + " rev-parse -q --verify refs/heads/wt > /dev/null"), 0);  // the branch stays

    auto removal = Worktrees::takeRemoval(wt);
    ASSERT_TRUE(removal);
    // The first call takes the record out, so a second one for the same path finds nothing.
    EXPECT_FALSE(Worktrees::takeRemoval(wt));
    EXPECT_EQ(removal->branch, "wt");
    // There was nothing but rebuildable output among the ignored files, so it was deleted and
    // listed in clearedBuilds, and no folder went to the Trash.
    EXPECT_FALSE(removal->dataFolder);
    ASSERT_EQ(removal->clearedBuilds.size(), 1u);
    EXPECT_EQ(removal->clearedBuilds[0].path, "__pycache__/");
    EXPECT_GT(removal->clearedBuilds[0].bytes, 0);

    std::string again = WorktreeSafety::recreate(wt, r.repo, removal->branch, removal->head);
    // The text holds two commands when the head is known. Only the first is wanted here, as the
    // branch still exists, so the text is cut before " (or ".
    again = again.substr(0, again.find(" (or "));
    ASSERT_EQ(sh(again + " > /dev/null 2>&1"), 0) << again;
    EXPECT_TRUE(fileExists(wt + "/wt.txt"));
    EXPECT_EQ(Worktrees::list(r.repo, now).size(), 1u);
}

TEST(WorktreeSafety, RefusalsLeaveEverythingInPlace) {
    struct Case {
        const char* what;
        // Runs after the worktree was listed, so the removal gets a record that no longer tells
        // the whole truth and must find the change itself.
        std::function<void(WorktreeRepo&, const std::string& wt)> prepare;
        std::function<std::string(const std::string& wt)> expected;  // the whole text, or its start
        bool whole = true;
        std::vector<Service> services = {};
    };
    // Declared before the table because its lambdas capture it by reference: prepare starts the
    // child, and expected reads the pid from it later.
    std::unique_ptr<ChildProcess> child;
    auto fixed = [](std::string text) { return [text](const std::string&) { return text; }; };
    const std::vector<Case> cases{
        {"a tracked edit", [](WorktreeRepo& r, const std::string& wt) { r.run("echo edit >> " + r.q(wt + "/a.txt")); },
         fixed("1 uncommitted change")},
        {"locked with a reason",
         [](WorktreeRepo& r, const std::string& wt) {
             r.git(r.repo, "worktree lock --reason 'agent at work' " + r.q(wt));
         },
         fixed("locked in git: agent at work")},
        {"not merged",
         [](WorktreeRepo& r, const std::string& wt) {
             r.run("cd " + r.q(wt) + " && echo more >> wt.txt && git commit -q -am more");
         },
         fixed("not merged yet")},
        {"a child working inside", [&](WorktreeRepo&, const std::string& wt) { child = sleeper(wt); }, fixed("in use"),
         false},
        {"a child holding a file open from outside",
         [&](WorktreeRepo& r, const std::string& wt) {
             // The file is ignored so that it does not count as an uncommitted change; the open
             // file must be the reason given.
             r.run("echo notes > " + r.q(wt + "/notes.txt") + " && echo notes.txt >> " +
                   r.q(r.repo + "/.git/info/exclude"));
             child = sleeper("/", wt + "/notes.txt");
         },
         [&](const std::string&) {
             return "in use: sleep (pid " + std::to_string(child->pid()) + ") has notes.txt open";
         }},
        {"a configured service runs from inside", [](WorktreeRepo&, const std::string&) {},
         fixed("in use: Tolvar's service api runs from it"), true,
         [] {
             Service api("s1", "api");
             // The path of the worktree is not known while the table is built. The loop below
             // replaces "/srv" by a folder inside the worktree.
             api.directory = "/srv";
             return std::vector<Service>{api};
         }()},
        {"the folder is another repository now",
         [](WorktreeRepo& r, const std::string& wt) {
             // The new repository is complete and committed at the same path, so nothing but its
             // link to the listed repository tells it apart from the old worktree.
             r.run("rm -rf " + r.q(wt) + " && git init -q -b main " + r.q(wt) + " && cd " + r.q(wt) +
                   " && echo mine > mine.txt && git add . && git -c user.name=T -c user.email=t@e.invalid commit -q -m "
                   "mine");
         },
         [](const std::string&) { return std::string("it is no longer a worktree of "); }, false},
        {"a worktree of the same repository inside its ignored data",
         [](WorktreeRepo& r, const std::string& wt) {
             // The outer worktree sees just an ignored folder here, while the inner one holds a
             // commit on its own branch and an uncommitted file. Moving or deleting it as data of
             // the outer one would break that worktree.
             const std::string inner = wt + "/.worktrees/inner";
             r.run("echo .worktrees/ >> " + r.q(r.repo + "/.git/info/exclude") + " && git -C " + r.q(r.repo) +
                   " worktree add -q -b inner " + r.q(inner) + " && cd " + r.q(inner) +
                   " && echo x > x.txt && git add . && git commit -q -m 'not merged' && echo thoughts > notes.md");
         },
         fixed("its .worktrees/inner/ is a git worktree of its own")},
        {"a repository with its files inside its ignored data",
         [](WorktreeRepo& r, const std::string& wt) {
             r.run("echo .worktrees/ >> " + r.q(r.repo + "/.git/info/exclude") + " && git init -q " +
                   r.q(wt + "/.worktrees/scratch") + " && echo thoughts > " + r.q(wt + "/.worktrees/scratch/notes.md"));
         },
         fixed("its .worktrees/scratch/ is a git repository of its own")},
        {"submodule commits in its git folder",
         [](WorktreeRepo& r, const std::string&) {
             // Git keeps the repositories of a worktree's submodules in this folder, outside the
             // worktree itself, so a look at the worktree's files alone would miss them.
             r.run("mkdir -p " + r.q(r.repo + "/.git/worktrees/wt/modules/lib") + " && touch " +
                   r.q(r.repo + "/.git/worktrees/wt/modules/lib/HEAD"));
         },
         [](const std::string&) { return std::string("its submodules keep commits in "); }, false},
    };
    for (const auto& c : cases) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add("wt", true);
        auto list = Worktrees::list(r.repo, Date::now());
        ASSERT_EQ(list.size(), 1u);
        Worktree w = list[0];
        std::vector<Service> services = c.services;
        for (auto& s : services)
            if (s.directory == "/srv") s.directory = wt + "/server";
        c.prepare(r, wt);
        // Taken after prepare, so it describes the state the refusal has to preserve: the sorted
        // names, without the top .git, followed by the contents of the text files.
        const std::string before =
            shOut("cd " + r.q(wt) + " && find . -path ./.git -prune -o -print | sort && cat *.txt");
        // A day is added so that the one-hour limit cannot be the reason, and the fourth argument
        // allows ignored files to move, so that cannot be the reason either. What is left is the
        // cause set up by the case.
        auto why = Worktrees::removeWhy(w, Date::now() + 86'400, services, true, rm.tools);
        ASSERT_TRUE(why) << c.what;
        const std::string expected = c.expected(wt);
        if (c.whole)
            EXPECT_EQ(*why, expected) << c.what;
        else
            EXPECT_TRUE(why->starts_with(expected)) << c.what << ": " << *why;
        EXPECT_EQ(shOut("cd " + r.q(wt) + " && find . -path ./.git -prune -o -print | sort && cat *.txt"), before)
            << c.what;
        EXPECT_FALSE(Worktrees::takeRemoval(wt)) << c.what;
        // An empty list shows that no move to the Trash was recorded, not even one that was undone
        // later.
        EXPECT_TRUE(TolvarTrash::load().empty()) << c.what;
        // The child is ended before the repository it works in goes out of scope at the end of the
        // round.
        child.reset();
    }
}

TEST(WorktreeSafety, SafetyStopNamesTheProcess) {
    WorktreeRepo r;
    const std::string wt = r.add("wt", true);
    auto child = sleeper(wt + "/");
    Worktree w;
    w.path = wt;
    // Without a process list the function reads the live processes and finds the child. The empty
    // list below is taken at its word, so the answer is that nobody is there although the child
    // still runs.
    EXPECT_EQ(Worktrees::safetyStop(w, {}, std::nullopt),
              "in use: sleep (pid " + std::to_string(child->pid()) + ") runs in it");
    EXPECT_EQ(Worktrees::safetyStop(w, {}, std::vector<WorktreeSafety::Process>{}), std::nullopt);
}

TEST(WorktreeSafety, IgnoredDataGoesToTheTrashFirst) {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    r.run("printf 'KEY=1' > " + r.q(wt + "/.env"));
    auto list = Worktrees::list(r.repo, Date::now());
    ASSERT_EQ(list.size(), 1u);
    const Date now = Date::now() + 86'400;

    // With the fourth argument false, ignored files that cannot be rebuilt stop the removal. The
    // lower-level remove() gives its own wording with sizes through the last pointer, and neither
    // call may touch the file.
    EXPECT_EQ(Worktrees::removeWhy(list[0], now, {}, false, rm.tools),
              "its .env may exist nowhere else (Remove moves them to the Trash)");
    EXPECT_FALSE(Worktrees::remove(list[0], now, rm.tools));
    std::string why;
    EXPECT_FALSE(
        WorktreeSafety::remove(wt, r.repo, "wt", list[0].head, false, std::nullopt, now, rm.tools, nullptr, &why));
    EXPECT_EQ(why, "its .env (5 bytes) may exist nowhere else");
    EXPECT_TRUE(fileExists(wt + "/.env"));

    EXPECT_EQ(Worktrees::removeWhy(list[0], now, {}, true, rm.tools), std::nullopt);
    EXPECT_FALSE(fileExists(wt));
    // Ignored files reach the Trash together in one folder named after the worktree, so the person
    // finds a single item there and the relative paths inside it stay the same.
    const std::string inTrash = rm.home / "share/Trash/files/wt \u2013 files git ignored";
    EXPECT_EQ(slurp(inTrash + "/.env"), "KEY=1");
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].what, "files git ignored in the worktree wt");
    EXPECT_EQ(rows[0].path, inTrash);
    // The size recorded is that of the data alone, the five bytes of "KEY=1", and does not include
    // the rest of the worktree.
    EXPECT_EQ(rows[0].bytes, 5);
    auto removal = Worktrees::takeRemoval(wt);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->dataFolder, inTrash);
    EXPECT_EQ(removal->movedData, (std::vector<WorktreeSafety::Kept>{{".env", 5}}));
}

TEST(WorktreeSafety, TrashThatRefusesPutsEverythingBack) {
    WorktreeRepo r;
    TempHome home;
    const std::string wt = r.add("wt", true);
    // One loose file and one whole ignored folder are set up, because both kinds have to find
    // their way back after the refusal.
    r.run("printf 'KEY=1' > " + r.q(wt + "/.env") + " && mkdir -p " + r.q(wt + "/data") + " && printf 'rows' > " +
          r.q(wt + "/data/app.db") + " && echo data/ >> " + r.q(r.repo + "/.git/info/exclude"));
    RecordingTrash refusing;
    refusing.refuse = true;
    WorktreeSafety::Tools tools{&refusing, measureFolder()};
    auto list = Worktrees::list(r.repo, Date::now());
    ASSERT_EQ(list.size(), 1u);
    auto why = Worktrees::removeWhy(list[0], Date::now() + 86'400, {}, true, tools);
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "the Trash wouldn't take its files git ignores (refused by the test); nothing was deleted");
    EXPECT_EQ(slurp(wt + "/.env"), "KEY=1");
    EXPECT_EQ(slurp(wt + "/data/app.db"), "rows");
    // The holder is where ignored files are gathered on their way to the Trash. Once they are back
    // in place it must be gone as well, or the next attempt would find it in the way.
    EXPECT_FALSE(fileExists(WorktreeSafety::holderFolder(wt)));
    EXPECT_TRUE(TolvarTrash::load().empty());
}

namespace {

// A Trash that refuses, after something took the place of the first item moved out.
class TakingThePlace : public RecordingTrash {
public:
    explicit TakingThePlace(std::string place) : place_(std::move(place)) { refuse = true; }
    // By the time this is called the ignored file has already left the worktree, so its old name
    // is free and the write fills it. The base class then refuses, and the rollback finds the name
    // taken.
    Outcome moveToTrash(const std::string& path, TrashedItem* placed) override {
        EXPECT_EQ(sh("echo newer > " + WorktreeRepo::q(place_)), 0);
        return RecordingTrash::moveToTrash(path, placed);
    }

private:
    std::string place_;
};

}  // namespace

TEST(WorktreeSafety, RollbackThatCannotPutAnItemBackKeepsTheHolder) {
    WorktreeRepo r;
    TempHome home;
    const std::string wt = r.add("wt", true);
    r.run("printf 'KEY=1' > " + r.q(wt + "/.env"));
    // The item leaves the worktree where it was set aside.
    TakingThePlace trash(WorktreeSafety::asideFolder(wt) + "/.env");
    // The path given to the Trash above lies in the set-aside folder and not under the worktree's
    // usual name, since at that moment the worktree has been renamed.
    WorktreeSafety::Tools tools{&trash, measureFolder()};
    auto list = Worktrees::list(r.repo, Date::now());
    auto why = Worktrees::removeWhy(list.at(0), Date::now() + 86'400, {}, true, tools);
    const std::string holder = WorktreeSafety::holderFolder(wt);
    EXPECT_EQ(why, "the Trash wouldn't take its files git ignores (refused by the test); nothing was deleted; " +
                       holder + "/.env couldn't be put back and is still there");
    EXPECT_EQ(slurp(holder + "/.env"), "KEY=1");
    // The newer file wins the name and the older one stays in the holder, so both contents
    // survive. The worktree itself is back under its own name, as wt.txt shows.
    EXPECT_EQ(slurp(wt + "/.env"), "newer\n");
    EXPECT_TRUE(fileExists(wt + "/wt.txt"));
}

TEST(WorktreeSafety, HolderInTheWayIsRefusedBeforeAnythingMoves) {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    // The holder's path is taken before the removal starts. Moving files into a folder that was
    // already there would mix them with whatever it holds.
    r.run("printf 'KEY=1' > " + r.q(wt + "/.env") + " && mkdir " + r.q(WorktreeSafety::holderFolder(wt)));
    auto list = Worktrees::list(r.repo, Date::now());
    EXPECT_EQ(Worktrees::removeWhy(list.at(0), Date::now() + 86'400, {}, true, rm.tools),
              "wt \u2013 files git ignored is in the way");
    EXPECT_TRUE(fileExists(wt + "/.env"));
}

TEST(WorktreeSafety, NewOutputIsClearedOnlyWhileItIsStillRebuildable) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // made in the worktree, folders ending in "/"
        std::vector<std::string> builds;
        std::vector<std::string> junk;
        std::optional<std::string> answer;
        std::vector<std::string> gone;  // cleared
    };
    // The lists in builds and junk are what an earlier look found, and files is what is there now.
    // A folder goes when it still fits its description: target/ with a debug program does, but
    // with a release APK inside or as a plain file it does not. An entry that has vanished in the
    // meantime needs no work and gives no reason to stop.
    const std::vector<Case> cases{
        {"a build folder", {"Cargo.toml", "target/debug/app"}, {"target/"}, {}, std::nullopt, {"target"}},
        {"a build folder that now holds a release",
         {"Cargo.toml", "target/app-release.apk"},
         {"target/"},
         {},
         "its new target changed since the last look",
         {}},
        {"a plain file where the build folder was",
         {"Cargo.toml", "target"},
         {"target/"},
         {},
         "its new target changed since the last look",
         {}},
        {"junk that is still junk",
         {"empty/sub/", ".DS_Store"},
         {},
         {"empty/", ".DS_Store"},
         std::nullopt,
         {"empty", ".DS_Store"}},
        {"a .DS_Store that is a folder now",
         {".DS_Store/x"},
         {},
         {".DS_Store"},
         "its .DS_Store changed since the last look",
         {}},
        {"a .DS_Store already gone", {}, {}, {".DS_Store"}, std::nullopt, {}},
        {"a junk folder that holds a file now",
         {"empty/notes.txt"},
         {},
         {"empty/"},
         "its empty changed since the last look",
         {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files)
            if (f.ends_with("/"))
                sh("mkdir -p '" + dir / f + "'");
            else
                dir.write(f, "x");
        Worktree w;
        w.path = dir.path();
        // The two lists are optional fields. They are set only when the case has entries, so an
        // empty case leaves them unset.
        if (!c.builds.empty()) w.untrackedBuilds = c.builds;
        if (!c.junk.empty()) w.junk = c.junk;
        EXPECT_EQ(Worktrees::clearNewOutput(w), c.answer) << c.what;
        for (const auto& g : c.gone) EXPECT_FALSE(fileExists(dir / g)) << c.what << ": " << g;
        for (const auto& f : c.files) {
            // The cleared names are top-level ones, so each file is matched by its first part:
            // "empty/sub/" becomes "empty", which is in gone and is skipped, while
            // "target/app-release.apk" must still be there when target is not in gone.
            std::string top = f.substr(0, f.find('/'));
            if (std::find(c.gone.begin(), c.gone.end(), top) == c.gone.end()) {
                EXPECT_TRUE(fileExists(dir / f)) << c.what << ": " << f;
            }
        }
    }
}

TEST(WorktreeSafety, ReleaseBuildsAndBareRepositoriesInIgnoredFoldersAreData) {
    struct Case {
        const char* what;
        std::string make;      // shell line run in the worktree
        std::string kept;      // what must reach the Trash, relative to the worktree
        std::string dataWord;  // the data entry named when nothing may move
    };
    // In the first case an ordinary object file lies beside the APK, in a folder whose name marks
    // it as build output. In the second the bare repository receives a branch that exists nowhere
    // else, and a bare repository has no .git entry to be recognised by.
    const std::vector<Case> cases{
        {"a release APK in an ignored build folder",
         "mkdir -p app/build/outputs/apk/release app/build/tmp && echo apk > "
         "app/build/outputs/apk/release/app-release.apk && echo o > app/build/tmp/x.o",
         "app/build/outputs/apk/release/app-release.apk", "app/build/"},
        {"a bare repository inside an ignored build folder",
         "git init -q --bare build/backup.git && git push -q build/backup.git HEAD:refs/heads/only-copy",
         "build/backup.git/HEAD", "build/backup.git/"},
    };
    for (const auto& c : cases) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add("wt", true);
        r.run("echo build/ >> " + r.q(r.repo + "/.git/info/exclude") + " && cd " + r.q(wt) + " && " + c.make);
        auto list = Worktrees::list(r.repo, Date::now());
        ASSERT_EQ(list.size(), 1u) << c.what;
        std::string why;
        // First without leave to move data: the refusal must name the entry that holds it and
        // leave the worktree as it is, so the same worktree can be used for the second call.
        EXPECT_FALSE(WorktreeSafety::remove(wt, r.repo, "wt", list[0].head, false, std::nullopt, rm.now, rm.tools,
                                            nullptr, &why))
            << c.what;
        EXPECT_TRUE(why.starts_with("its " + c.dataWord)) << c.what << ": " << why;
        EXPECT_TRUE(fileExists(wt + "/" + c.kept)) << c.what;

        WorktreeSafety::Removal done;
        ASSERT_TRUE(
            WorktreeSafety::remove(wt, r.repo, "wt", list[0].head, true, std::nullopt, rm.now, rm.tools, &done, &why))
            << c.what << ": " << why;
        EXPECT_FALSE(fileExists(wt)) << c.what;
        ASSERT_TRUE(done.dataFolder) << c.what;
        // The path below the data folder is the same as it was below the worktree, so a file can
        // be put back where it came from.
        EXPECT_TRUE(fileExists(*done.dataFolder + "/" + c.kept)) << c.what << " in " << *done.dataFolder;
        // Build output may be deleted on the way, but the entry that held the data must not be
        // listed among what was cleared.
        for (const auto& built : done.clearedBuilds) EXPECT_NE(built.path, c.dataWord) << c.what;
    }
}

TEST(WorktreeSafety, AFileWrittenAfterTheLastCheckKeepsTheWorktree) {
    struct Case {
        const char* what;
        std::string step;  // where the seam writes
        std::string file;
        std::string named;  // what the answer names: the file, or the folder that changed around it
    };
    const std::vector<Case> cases{
        {"a new file right after git status", "checked", "notes.txt", "notes.txt"},
        {"an ignored file right after git status", "checked", ".env", ".env"},
        {"a file written by a program working inside after the set-aside", "setAside", "src/draft.md", "src"},
    };
    for (const auto& c : cases) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add("wt", true);
        // Git does not report empty folders, so src leaves the status clean while giving the last
        // case a place to write into.
        r.run("mkdir -p " + r.q(wt + "/src"));
        auto list = Worktrees::list(r.repo, Date::now());
        ASSERT_EQ(list.size(), 1u);
        // The folder passed in is where the worktree is at that step, so after the set-aside the
        // write lands in the renamed folder. That is what a program working inside would do, since
        // its working folder moves along with the rename.
        rm.tools.atStep = [&](std::string_view step, const std::string& folder) {
            if (step == c.step) std::ofstream(folder + "/" + c.file) << "saved by the person";
        };
        auto why = Worktrees::removeWhy(list[0], rm.now, {}, true, rm.tools);
        ASSERT_TRUE(why) << c.what;
        // A new file at the top is named itself. In the last case src is named, the folder whose
        // contents changed around the new file.
        EXPECT_EQ(*why, "it changed after the last look (" + c.named + " new or changed since); it was kept") << c.what;
        EXPECT_EQ(slurp(wt + "/" + c.file), "saved by the person") << c.what;
        // A worktree is tied to its repository by paths on both sides, so git answering with the
        // usual path shows that it works again under its old name.
        EXPECT_EQ(shOut("git -C " + r.q(wt) + " rev-parse --show-toplevel"), wt + "\n") << c.what;
        EXPECT_FALSE(fileExists(WorktreeSafety::asideFolder(wt))) << c.what;
        EXPECT_FALSE(fileExists(RemovalJournal::fileFor(wt))) << c.what;
        EXPECT_TRUE(TolvarTrash::load().empty()) << c.what;
    }
}

TEST(WorktreeSafety, NamesThatAreNotUtf8OrLongAreRemovedWithTheirDataInTheTrash) {
    struct Case {
        const char* what;
        std::string name;     // the worktree's folder
        std::string ignored;  // an ignored file of the person's
    };
    // The 240-byte name is the harder one. Adding " – files git ignored" makes 262 bytes, because
    // the dash alone takes three in UTF-8, and a Linux file name may have 255 at most.
    const std::vector<Case> cases{
        {"an ignored file whose name is not UTF-8", "wt", "secret\xff\xfe.txt"},
        {"a 240-byte worktree name", std::string(240, 'w'), "notes.local"},
    };
    for (const auto& c : cases) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add(c.name, true);
        // The rule *.txt also matches the worktree's own wt.txt, but ignore rules do not apply to
        // files git already tracks, so that one stays clean.
        r.run("echo '*.txt' >> " + r.q(r.repo + "/.git/info/exclude") + " && echo '*.local' >> " +
              r.q(r.repo + "/.git/info/exclude"));
        std::ofstream(wt + "/" + c.ignored) << "mine";
        auto list = Worktrees::list(r.repo, Date::now());
        ASSERT_EQ(list.size(), 1u) << c.what;
        auto why = Worktrees::removeWhy(list[0], rm.now, {}, true, rm.tools);
        EXPECT_EQ(why, std::nullopt) << c.what;
        EXPECT_FALSE(fileExists(wt)) << c.what;
        auto removal = Worktrees::takeRemoval(wt);
        ASSERT_TRUE(removal && removal->dataFolder) << c.what;
        // The Trash keeps a second file named like the item plus ".trashinfo", which is 10 bytes
        // more. The item's own name can therefore have at most 245 bytes, and it is the longer of
        // the two names that has to fit.
        EXPECT_LE(lastComponent(*removal->dataFolder).size() + std::string(".trashinfo").size(), 255u) << c.what;
        EXPECT_EQ(slurp(*removal->dataFolder + "/" + c.ignored), "mine") << c.what;
        EXPECT_TRUE(fileExists(rm.home / ("share/Trash/info/" + lastComponent(*removal->dataFolder) + ".trashinfo")))
            << c.what;
    }
}

// A program that entered the worktree after the look that found nobody in it (a shell started
// right after git's last word, an editor holding a tracked file open to append), writing a new
// file and appending at one moment or another before the delete: the worktree is put back whole,
// with both writes, and the answer names what was written.
TEST(WorktreeSafety, AProgramThatEnteredAfterTheLookKeepsTheWorktreeWithWhatItWrote) {
    struct Case {
        const char* what;
        std::string writeAt;  // the step at which it writes; a step the removal never reaches: after it
        bool stays;           // still there when the removal looks again
        bool inside = true;   // working inside, else holding the tracked file open from "/"
    };
    const std::vector<Case> cases{
        {"a shell that writes as soon as it is in, and stays", "checked", true},
        {"a shell that writes right after the set-aside, and stays", "setAside", true},
        {"a shell that writes right after the set-aside, and leaves", "setAside", false},
        {"a shell inside that would write while the folder is deleted", "deleting", true},
        {"an editor holding a tracked file that would append while the folder is deleted", "deleting", true, false},
    };
    for (const auto& c : cases) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add("wt", true);
        TempDir side;
        const std::string ready = side / "ready", go = side / "go", wrote = side / "wrote";
        // A named pipe makes the child wait at an exact point: its read blocks until the test
        // writes a line. A plain file would need polling and could let the child write too early.
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        auto list = Worktrees::list(r.repo, Date::now());
        ASSERT_EQ(list.size(), 1u) << c.what;
        std::unique_ptr<ChildProcess> child;
        bool written = false;
        auto write = [&] {
            written = true;
            std::ofstream(go) << "go\n";
            // The child creates this file after its two writes, so the removal does not go on
            // before both are on disk.
            ASSERT_TRUE(waitFor([&] { return fileExists(wrote); }, 10)) << c.what;
            if (!c.stays) {
                // For a child that leaves, its end is awaited as well. Otherwise the next look
                // might still find it and give the answer meant for one that stays.
                ASSERT_TRUE(child->waitExit(patience)) << c.what;
            }
        };
        rm.tools.atStep = [&](std::string_view step, const std::string&) {
            if (step == "checked") {
                // In after the look that found nobody, by the worktree's path.
                const std::string in =
                    c.inside ? "cd " + r.q(wt) + " && exec 3>>wt.txt" : "exec 3>>" + r.q(wt + "/wt.txt") + " && cd /";
                // The program inside uses a relative name, which follows its working folder
                // through a rename. The one outside needs the full path, and it writes after the
                // worktree is back under that path.
                const std::string newFile = c.inside ? std::string("new.txt") : r.q(wt + "/new.txt");
                // The order within the line matters: the ready file is made after the folder and
                // the tracked file are in use, and the second marker after both writes. The
                // closing exec keeps pid and descriptor for the cases that stay.
                const std::string line = in + " && : > " + r.q(ready) + " && read w < " + r.q(go) + " && echo new > " +
                                         newFile + " && echo more >&3 && : > " + r.q(wrote) +
                                         (c.stays ? " && exec sleep 600" : "");
                child = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", line});
                ASSERT_TRUE(waitFor([&] { return fileExists(ready); }, 10)) << c.what;
            }
            // Comes after the block that starts the child, because the first case writes at
            // "checked" too and needs the child waiting at the pipe by then.
            if (step == c.writeAt) write();
        };
        auto why = Worktrees::removeWhy(list[0], rm.now, {}, true, rm.tools);
        ASSERT_TRUE(why) << c.what;
        const std::string pid = std::to_string(child->pid());
        // The cases set for "deleting" do not get here with a write, as the removal finds the
        // program and stops before that step. Their answer names just the process, while the
        // others must also name new.txt.
        if (written) {
            EXPECT_TRUE(
                why->starts_with(c.stays ? "it is in use since the last look (" : "it changed after the last look ("))
                << c.what << ": " << *why;
            EXPECT_NE(why->find("new.txt"), std::string::npos) << c.what << ": " << *why;
            EXPECT_TRUE(why->ends_with("new or changed since); it was kept")) << c.what << ": " << *why;
            if (c.stays) {
                EXPECT_NE(why->find("(pid " + pid + ") runs in it; "), std::string::npos) << c.what << ": " << *why;
            }
        } else {
            // Kept before anything went: what it writes now lands in the worktree where it was.
            EXPECT_TRUE(why->ends_with(c.inside ? "(pid " + pid + ") runs in it); it was kept"
                                                : "(pid " + pid + ") has wt.txt open); it was kept"))
                << c.what << ": " << *why;
            write();
        }
        // Whole where it was, with both writes, and git knows it as before.
        EXPECT_EQ(slurp(wt + "/new.txt"), "new\n") << c.what;
        EXPECT_EQ(slurp(wt + "/wt.txt"), "work\nmore\n") << c.what;
        // The first line is the appended tracked file and the second the new one. That git can
        // tell them apart shows that its index and its link to the worktree are intact.
        EXPECT_EQ(shOut("git -C " + r.q(wt) + " status --porcelain"), " M wt.txt\n?? new.txt\n") << c.what;
        EXPECT_FALSE(fileExists(WorktreeSafety::asideFolder(wt))) << c.what;
        EXPECT_FALSE(fileExists(RemovalJournal::fileFor(wt))) << c.what;
        EXPECT_FALSE(Worktrees::takeRemoval(wt)) << c.what;
    }
}

// Another worktree swapped in where this one was set aside, at the set-aside or while it is being
// deleted: only the folder that was set aside is ever put back under the worktree's name, so the
// other worktree's uncommitted notes never land there and nothing of the other goes.
TEST(WorktreeSafety, OnlyTheFolderSetAsideIsPutBack) {
    struct Case {
        const char* what;
        // The first two steps go through the hook in the tools. The value "removing" is not such a
        // step and uses the hook of the folder remover, which acts later, when the deletion has
        // begun.
        std::string at;        // the step of the removal, or "removing" for the remover's own look
        bool exchange = true;  // one exchange, else two renames through a third name
        bool ownGone = false;  // the remover had emptied the worktree's own folder when it stopped
    };
    const std::vector<Case> cases{
        {"exchanged at the set-aside", "setAside"},
        {"moved away and replaced at the set-aside", "setAside", false},
        {"exchanged right before the delete", "deleting"},
        {"exchanged once the remover had looked", "removing", true, true},
    };
    for (const auto& c : cases) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add("wt", true);
        const std::string other = r.add("other", false);
        r.run("echo 'mine, not committed' > " + r.q(other + "/notes.md"));
        const std::string aside = WorktreeSafety::asideFolder(wt);
        auto list = Worktrees::list(r.repo, Date::now());
        // The repository has two linked worktrees here, so the wanted one is searched by path and
        // not taken by position.
        auto it = std::find_if(list.begin(), list.end(), [&](const Worktree& w) { return w.path == wt; });
        ASSERT_NE(it, list.end()) << c.what;
        bool swapped = false;
        auto swap = [&] {
            // A hook may be called more than once, and a second exchange would undo the first.
            if (swapped) return;
            swapped = true;
            if (c.exchange) {
                // Swaps the two names in one action, so at no moment is either path missing. A
                // check that merely asks whether the folder still exists would notice nothing.
                ASSERT_EQ(::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0) << c.what;
                return;
            }
            r.run("mv " + r.q(aside) + " " + r.q(r.root + "/third") + " && mv " + r.q(other) + " " + r.q(aside) +
                  " && mv " + r.q(r.root + "/third") + " " + r.q(other));
        };
        rm.tools.atStep = [&](std::string_view step, const std::string&) {
            if (step == c.at) swap();
        };
        if (c.at == "removing")
            folders::setRemovalHookForTests([&](folders::RemovalStage stage, const std::string& path) {
                // Waits until the remover has looked at the folder set aside, so the swap falls
                // between its look and its deletion.
                if (stage == folders::RemovalStage::looked && path == aside) swap();
            });
        auto why = Worktrees::removeWhy(*it, rm.now, {}, true, rm.tools);
        // The hook is global and its lambda refers to variables of this round, so it is cleared
        // before the first assertion that could leave the test.
        folders::setRemovalHookForTests({});
        ASSERT_TRUE(swapped) << c.what;
        ASSERT_TRUE(why) << c.what;
        // After the swap the folder under the aside name is the other worktree. Renaming it back
        // would put foreign files under this worktree's name, so the removal stops and reports
        // where both are.
        EXPECT_NE(why->find("nothing was put back: both stay where they are"), std::string::npos)
            << c.what << ": " << *why;
        // Nothing at the worktree's name, least of all the other's notes; the other whole.
        EXPECT_FALSE(fileExists(wt)) << c.what;
        // The other worktree now lies under the aside name, with its uncommitted note and its
        // committed file both untouched.
        EXPECT_EQ(slurp(aside + "/notes.md"), "mine, not committed\n") << c.what;
        EXPECT_EQ(slurp(aside + "/other.txt"), "work\n") << c.what;
        // After the swap the worktree's own folder has the other's path. In the last case it had
        // been emptied by then, so wt.txt is missing there; in the first three it must still be
        // whole.
        if (c.ownGone) {
            EXPECT_FALSE(fileExists(other + "/wt.txt")) << c.what;
        } else {
            EXPECT_EQ(slurp(other + "/wt.txt"), "work\n") << c.what;
        }
        // The journal entry is gone although the worktree was not put back.
        EXPECT_FALSE(fileExists(RemovalJournal::fileFor(wt))) << c.what;
        EXPECT_FALSE(Worktrees::takeRemoval(wt)) << c.what;
    }
}
