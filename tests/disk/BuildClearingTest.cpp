/*
 * Takes finished git worktrees through the clearing of their packages and build output, with real
 * repositories and real deletes but a set clock and set disk figures. A job begins in
 * DiskAdvice::afterRound() for an automatic round or in BuildClearing::start() for a request, and
 * both mark the shared state as working. run() then checks the worktrees again, deletes, and
 * returns what was cleared and what was left. finish() has to follow: it turns that into messages,
 * updates the stored report and ends the working mark. Tests of the checks or the wording call
 * run() and finish() directly with a fresh state.
 */
#include "disk/BuildClearing.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>

#include "ChildMounts.hpp"
#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "disk/DiskAdvice.hpp"
#include "disk/RebuildHint.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "worktrees/Worktrees.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A merged worktree "wt" whose packages lie in node_modules (or whose build lies in another folder),
// looked at three days on (so that nothing in it counts as recent), with its build folders measured.
struct FinishedWorktree {
    TempHome home;
    WorktreeRepo repo;
    // The worktree is added while the members are set up, so `repo` has to be declared before
    // `path`.
    std::string path = repo.add("wt", false);
    Date now = Date::now() + 3 * 86'400;
    // Stays empty unless exactly one worktree is listed, so a test that relies on it checks its
    // path or its builds first.
    Worktree tree;

    // `files` are committed beside the project's own file; `output` is the folder its build fills.
    explicit FinishedWorktree(const std::vector<std::string>& files = {"package.json"},
                              const std::string& output = "node_modules/left-pad") {
        std::string add = "cd " + repo.q(path);
        // A .gitignore gets the line that hides target/, every other file just "{}". Lock files
        // therefore have no real content, and only their names can tell the tool.
        for (const auto& file : files)
            add += std::string(" && echo '") + (file == ".gitignore" ? "target/" : "{}") + "' > " + repo.q(file);
        repo.run(add + " && git add . && git commit -q -m pkg");
        // With --no-ff the merge makes a commit of its own even where git could simply move the
        // branch forward.
        repo.git(repo.repo, "merge -q --no-ff -m merge wt");
        // The output is made after the commit. Before it, `git add .` could have taken the
        // packages into the commit, and they would be tracked files and not build output.
        repo.run("mkdir -p " + repo.q(path + "/" + output) + " && echo x > " +
                 repo.q(path + "/" + output + "/index.js"));
        // Every folder measures the same, without a walk over the disk.
        Worktrees::FolderSizes sizes = [](const std::string&, const std::vector<std::string>&, Date) {
            return std::pair<double, double>{0.25, 0.25};
        };
        auto listed = Worktrees::measure(Worktrees::list(repo.repo, now), sizes, {}, now);
        if (listed.size() == 1) tree = listed[0];
    }

    // The live checks and the real clearing, the clock three days on, clearing recorded.
    BuildClearing::Tools tools(std::vector<std::vector<BuildFolder>>* asked) const {
        // The tools are the live ones except for the clock, the disk figures and the record of
        // what was asked to be deleted.
        BuildClearing::Tools t = BuildClearing::Tools::live({});
        // The clock is copied into the function, and it is the same moment at which the tree was
        // measured, so ages agree between the two.
        t.disk.now = [n = now] { return n; };
        // Free space and its rise are fixed, so the result doesn't depend on what else happens on
        // the machine's disk.
        t.disk.freeBefore = [] { return std::optional<double>(10.0); };
        t.disk.rise = [](std::optional<double>) { return std::optional<double>(0.25); };
        // The real function is copied before it is replaced, because the new one calls it: the
        // request is noted first, then the folders are really deleted.
        auto clear = t.clear;
        t.clear = [asked, clear](const std::vector<BuildFolder>& builds) {
            asked->push_back(builds);
            return clear(builds);
        };
        return t;
    }
};

// Keeps the order of the messages, which some tests rely on when they read them by index.
std::vector<std::string> texts(const DiskJobs::Messages& said, DiskJobs::Message::Kind kind) {
    std::vector<std::string> out;
    for (const auto& m : said)
        if (m.kind == kind) out.push_back(m.text);
    return out;
}

}  // namespace

TEST(BuildClearing, AnAutomaticRoundClearsAFinishedWorktreesBuildOutput) {
    FinishedWorktree f;
    // Equal paths prove that the setup listed exactly this worktree.
    ASSERT_EQ(f.tree.path, f.path);
    ASSERT_FALSE(f.tree.builds.empty());
    TidyPlan plan;
    plan.clear = {f.tree};
    DiskReport report(f.now);
    report.worktrees = {f.tree};
    Config config;
    config.tidy.worktreeBuilds = Config::TidyMode::auto_;
    DiskJobs::State state;

    auto decision = DiskAdvice::afterRound({report, plan, config, 50, 50, false, f.now}, state, {}, {});
    ASSERT_TRUE(decision.clearBuilds);
    // The mark is set with the decision, before anything is deleted, so that no second job can
    // start in between.
    EXPECT_TRUE(state.working);

    std::vector<std::vector<BuildFolder>> asked;
    // The false says that nobody asked for this job, so the stricter checks of an automatic one
    // apply.
    auto done = BuildClearing::run(*decision.clearBuilds, false, f.tools(&asked));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(fileExists(f.path + "/node_modules"));
    EXPECT_TRUE(fileExists(f.path + "/package.json"));

    // finish() changes this copy: the builds of the cleared worktree are emptied, so the stored
    // report no longer offers folders that are gone.
    std::optional<DiskReport> stored = report;
    auto filed = BuildClearing::finish(done, state, stored, false);
    EXPECT_FALSE(state.working);
    // What an automatic job cleared is told as an alert. After a clearing that the user asked for,
    // the tests below find the same sentence as an event.
    auto alerts = texts(filed.said, DiskJobs::Message::Kind::alert);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].starts_with(
        "Cleared packages and build output from 1 finished worktree (work merged into main, nothing changed): "))
        << alerts[0];
    // No lock file says which tool installed the packages, so none is named.
    EXPECT_TRUE(alerts[0].ends_with(". Code, branches and conversations are untouched.")) << alerts[0];
    auto notices = texts(filed.said, DiskJobs::Message::Kind::notice);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("packages and build output in 1 finished worktree (")) << notices[0];
    EXPECT_TRUE(notices[0].ends_with("): wt (node_modules)")) << notices[0];
    EXPECT_TRUE(filed.reportChanged);
    EXPECT_TRUE(stored->worktrees[0].builds.empty());

    // Both functions are null here, and the notice must still reach the notices file, from which
    // it is read back.
    DiskJobs::tell(filed.said, nullptr, nullptr, Paths::notices(), f.now);
    auto recorded = Notices::load(Paths::notices());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].why.starts_with("cleared on its own: their work is merged into main")) << recorded[0].why;
}

TEST(BuildClearing, WhilePausedNothingIsDeletedAndNothingSaid) {
    FinishedWorktree f;
    TidyPlan plan;
    plan.clear = {f.tree};
    DiskReport report(f.now);
    Config config;
    config.tidy.worktreeBuilds = Config::TidyMode::auto_;
    DiskJobs::State state;
    // The sixth value is the pause, true here and false in the test before; the rest of the input
    // asks for a clearing.
    auto decision = DiskAdvice::afterRound({report, plan, config, 50, 50, true, f.now}, state, {}, {});
    EXPECT_FALSE(decision.clearBuilds);
    // The mark must stay off: with no job there would be no finish() to take it away again.
    EXPECT_FALSE(state.working);
    EXPECT_TRUE(decision.said.empty());
    EXPECT_TRUE(fileExists(f.path + "/node_modules/left-pad/index.js"));
}

TEST(BuildClearing, AUserRequestWithNothingToClearSaysSo) {
    FinishedWorktree f;
    // The file changes after the tree was measured, so the stored worktree still looks finished.
    // run() has to look at the repository again to notice.
    f.repo.run("echo changed >> " + f.repo.q(f.path + "/wt.txt"));
    std::optional<DiskReport> report = DiskReport(f.now);
    report->worktrees = {f.tree};
    DiskJobs::State state;

    // start() picks from the stored report and doesn't see the change; it hands the worktree on to
    // run().
    auto list = BuildClearing::start(state, std::nullopt, report, f.now);
    ASSERT_TRUE(list);
    EXPECT_TRUE(state.working);
    EXPECT_FALSE(BuildClearing::start(state, std::nullopt, report, f.now));  // one job at a time

    std::vector<std::vector<BuildFolder>> asked;
    auto done = BuildClearing::run(*list, true, f.tools(&asked));
    // The delete function isn't even called with an empty list when every worktree was left.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(fileExists(f.path + "/node_modules/left-pad/index.js"));
    auto filed = BuildClearing::finish(done, state, report, false);
    // A person who asked gets an answer even if nothing went, with the reason for each worktree
    // that stayed.
    EXPECT_EQ(filed.said,
              DiskJobs::Messages{DiskJobs::Message::event("Nothing was cleared: wt (1 uncommitted change)")});
    EXPECT_FALSE(filed.reportChanged);
    EXPECT_FALSE(state.working);
}

TEST(BuildClearing, ACompletionTakesUpTheWaitingRemovals) {
    DiskJobs::State state;
    // Set by hand, as if a job had been running while the removal came in and had to wait.
    state.working = true;
    Worktree waiting;
    waiting.path = "/w/a";
    state.pendingRemove = {waiting};
    std::optional<DiskReport> none;
    BuildClearing::Done done;
    done.left = {{"a", "changed 5 minutes ago"}};
    // The waiting removals move from the state to the result, so they are handed out once. An
    // empty report is accepted.
    auto filed = BuildClearing::finish(done, state, none, false);
    ASSERT_EQ(filed.removeNext.size(), 1u);
    EXPECT_TRUE(state.pendingRemove.empty());
    EXPECT_EQ(filed.said, DiskJobs::Messages{DiskJobs::Message::event(
                              "Left packages and build output in place: a (changed 5 minutes ago)")});
}

TEST(BuildClearing, OnlyAnAutomaticJobChecksForRecentWork) {
    FinishedWorktree f;
    // A file in the worktree changed two hours before the job's clock.
    f.repo.run("touch -d @" + std::to_string(static_cast<long long>(f.now.seconds - 7'200)) + " " +
               f.repo.q(f.path + "/wt.txt"));
    std::vector<std::vector<BuildFolder>> asked;
    auto tools = f.tools(&asked);
    auto automatic = BuildClearing::run({f.tree}, false, tools);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(automatic.left.size(), 1u);
    EXPECT_EQ(automatic.left[0].name, "wt");
    EXPECT_TRUE(automatic.left[0].why.starts_with("files in it changed ")) << automatic.left[0].why;
    EXPECT_TRUE(fileExists(f.path + "/node_modules"));

    // The same worktree and tools serve again, since the first run deleted nothing. The one entry
    // in `asked` afterwards is from this run.
    auto byUser = BuildClearing::run({f.tree}, true, tools);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(byUser.left.empty());
    EXPECT_EQ(byUser.cleared.size(), 1u);
    EXPECT_FALSE(fileExists(f.path + "/node_modules"));
}

// The words after a clearing name the project's own tool, told by its lock file, or none.
TEST(BuildClearing, TheRebuildHintNamesTheToolOfTheProject) {
    struct Case {
        std::vector<std::string> files;
        std::string output;
        std::string hint;  // empty: no tool named
    };
    // One lock file for each tool, and a last project without any. The Rust case needs its
    // .gitignore so that target/ isn't seen as an uncommitted change.
    const std::vector<Case> cases{
        {{"package.json", "package-lock.json"}, "node_modules/left-pad", "`npm install`"},
        {{"package.json", "pnpm-lock.yaml"}, "node_modules/left-pad", "`pnpm install`"},
        {{"package.json", "yarn.lock"}, "node_modules/left-pad", "`yarn install`"},
        {{"package.json", "bun.lock"}, "node_modules/left-pad", "`bun install`"},
        {{"Cargo.toml", "Cargo.lock", ".gitignore"}, "target/debug", "`cargo build`"},
        {{"package.json"}, "node_modules/left-pad", ""},
    };
    for (const auto& c : cases) {
        FinishedWorktree f(c.files, c.output);
        ASSERT_FALSE(f.tree.builds.empty()) << c.hint;
        std::vector<std::vector<BuildFolder>> asked;
        auto done = BuildClearing::run({f.tree}, true, f.tools(&asked));
        ASSERT_EQ(done.cleared.size(), 1u) << c.hint;
        DiskJobs::State state;
        std::optional<DiskReport> none;
        // The hint is worked out after the folders are gone, so it has to come from the lock file
        // beside them.
        auto filed = BuildClearing::finish(done, state, none, false);
        auto told = texts(filed.said, DiskJobs::Message::Kind::event);
        std::vector<std::string> notices;
        for (const auto& m : filed.said)
            if (m.kind == DiskJobs::Message::Kind::notice) notices.push_back(m.why);
        ASSERT_EQ(told.size(), 1u) << c.hint;
        ASSERT_EQ(notices.size(), 1u) << c.hint;
        // Without a tool the event stops after the usual words, while the notice speaks of an
        // install or a build in general.
        if (c.hint.empty()) {
            EXPECT_TRUE(told[0].ends_with("Code, branches and conversations are untouched.")) << told[0];
            EXPECT_NE(notices[0].find("; an install or a build brings them back."), std::string::npos) << notices[0];
        } else {
            EXPECT_TRUE(told[0].ends_with("; " + c.hint + " brings them back if a worktree is used again.")) << told[0];
            EXPECT_NE(notices[0].find("; " + c.hint + " or a build brings them back."), std::string::npos)
                << notices[0];
        }
        for (const std::string other : {"npm", "pnpm", "yarn", "bun", "cargo"}) {
            // The backtick in front and the space behind keep the names apart: "`npm " isn't found
            // in "`pnpm install`", though "npm " is. Without the backtick the pnpm case would fail
            // for npm.
            if (c.hint.find("`" + other + " ") == std::string::npos) {
                EXPECT_EQ(told[0].find("`" + other + " "), std::string::npos) << told[0];
            }
        }
    }
}

TEST(BuildClearing, ALockFileBesideABuildFolderInsideTheProjectCounts) {
    TempDir dir;
    dir.write("web/app/yarn.lock", "");
    dir.write("web/app/node_modules/x/index.js", "x");
    dir.write("web/package-lock.json", "{}");
    // Two lock files could apply to this folder. The yarn.lock right beside it wins over the
    // package-lock.json one level higher.
    BuildFolder inner{dir / "web/app/node_modules", "app", dir / "web", "Node packages", 0, 0, {}, {}};
    EXPECT_EQ(RebuildHint::commands({inner}, dir / "web"), std::vector<std::string>{"yarn install"});
    BuildFolder outer{dir / "web/node_modules", "web", dir / "web", "Node packages", 0, 0, {}, {}};
    // The inner folder is given twice but gives its command once, and the commands keep the order
    // in which they were first met: yarn, then npm.
    EXPECT_EQ(RebuildHint::commands({inner, outer, inner}, dir / "web"),
              (std::vector<std::string>{"yarn install", "npm install"}));
    // Where no lock file is found, even because the folder doesn't exist, there is no command and
    // no error.
    EXPECT_EQ(RebuildHint::command(dir / "nowhere"), std::nullopt);
    EXPECT_EQ(RebuildHint::words({"npm install", "cargo build"}), "`npm install` or `cargo build`");
    EXPECT_EQ(RebuildHint::words({}), "");
}

// What a clearing asked by the person kept is named with why, and what it cleared is counted and
// named: a release build keeps its folder (nothing cleared), a file system mounted inside the
// packages keeps that mount point with everything under it while the packages around it go.
TEST(BuildClearing, TheAnswerNamesWhatWasClearedAndWhatWasKeptAndWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string output;
        bool mount;  // a folder of the person's bind-mounted inside the output
        // Beginnings of the expected events in their order, because the rest holds measured sizes.
        std::vector<std::string> said;
    };
    const std::string cleared =
        "Cleared packages and build output from 1 finished worktree (work merged into main, nothing changed): ";
    const std::vector<Case> cases{
        {"release build",
         {"Cargo.toml", "Cargo.lock", ".gitignore"},
         "target/release",
         false,
         {"Nothing was cleared: wt/target (it holds a release build (.aab, .apk, .ipa or outputs/))"}},
        {"mount inside",
         {"package.json"},
         "node_modules/left-pad",
         true,
         {"Kept in place: wt/node_modules/mine (another file system is mounted there: it stays with everything "
          "under it)",
          cleared}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinishedWorktree f(c.files, c.output);
        ASSERT_FALSE(f.tree.builds.empty());
        TempDir outside;
        // This file lies outside the worktree and is seen inside it through the mount. If the
        // delete went through the mount point, it would be lost for real.
        const std::string theirs = outside.write("video.mp4", "the person's own");
        const std::string apk = f.path + "/" + c.output + "/app-release.apk";
        // The apk is what makes target/ a release build. It is added after the measuring, so run()
        // has to find it itself.
        if (!c.mount) f.repo.run("echo apk > " + f.repo.q(apk));
        const std::string mountPoint = f.path + "/node_modules/mine";
        // The checks are a function so that the case with a mount can run them in a child and the
        // other one directly.
        const auto check = [&] {
            if (c.mount) {
                f.repo.run("mkdir -p " + f.repo.q(mountPoint));
                // The bind mount lies inside node_modules, beside left-pad, so one build folder
                // holds both something to delete and something to keep.
                ASSERT_EQ(::mount(outside.path().c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
            }
            std::vector<std::vector<BuildFolder>> asked;
            auto done = BuildClearing::run({f.tree}, true, f.tools(&asked));
            DiskJobs::State state;
            std::optional<DiskReport> none;
            auto said = texts(BuildClearing::finish(done, state, none, false).said, DiskJobs::Message::Kind::event);
            ASSERT_EQ(said.size(), c.said.size()) << joined(said, "\n");
            for (std::size_t i = 0; i < said.size(); ++i) EXPECT_TRUE(said[i].starts_with(c.said[i])) << said[i];
            if (c.mount) {
                EXPECT_EQ(slurp(theirs), "the person's own");
                EXPECT_FALSE(fileExists(f.path + "/node_modules/left-pad")) << "the packages around it went";
                // The kept mount is told first and the clearing second. The worktree is still
                // named as cleared, since left-pad went.
                EXPECT_TRUE(said[1].find(", in wt (node_modules). ") != std::string::npos) << said[1];
                ::umount2(mountPoint.c_str(), MNT_DETACH);
            } else {
                EXPECT_TRUE(fileExists(apk));
                EXPECT_TRUE(done.cleared.empty());
            }
        };
        if (!c.mount) {
            check();
            continue;
        }
        const int status = test::inPrivateMounts(check);
        // Skipping leaves the whole test, but the release case stands first in the list and has
        // been checked by then.
        if (status == test::noPrivateMounts)
            GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
        EXPECT_EQ(status, 0) << "the checks in the child failed (see above)";
        // The mount belonged to the child, but the files behind it are the same ones, so they are
        // read once more from here.
        EXPECT_EQ(slurp(theirs), "the person's own");
    }
}

// A dist/ that nothing shows to be build output (no package.json beside it) stays when the
// packages go: the answer names it with its size and why, and the worktree is named as cleared
// only for what went from it.
TEST(BuildClearing, WhatStaysIsNamedWithWhyAndAWorktreeIsClearedOnlyForWhatWent) {
    FinishedWorktree f({"README.md"});
    // dist/ is hidden from git through the exclude file. Otherwise it would be an uncommitted
    // change and the whole worktree would be left. It is made after the measuring, so the answer
    // can name it only if run() looks for itself.
    f.repo.run("echo dist/ >> " + f.repo.q(f.repo.repo + "/.git/info/exclude") + " && mkdir -p " +
               f.repo.q(f.path + "/dist") + " && head -c 3000000 /dev/urandom > " + f.repo.q(f.path + "/dist/app.js"));
    std::vector<std::vector<BuildFolder>> asked;
    auto done = BuildClearing::run({f.tree}, true, f.tools(&asked));
    EXPECT_FALSE(fileExists(f.path + "/node_modules"));
    EXPECT_TRUE(fileExists(f.path + "/dist/app.js"));
    DiskJobs::State state;
    std::optional<DiskReport> none;
    auto said = texts(BuildClearing::finish(done, state, none, false).said, DiskJobs::Message::Kind::event);
    ASSERT_EQ(said.size(), 2u) << joined(said, "\n");
    EXPECT_TRUE(said[0].starts_with("Kept in place: wt/dist, ")) << said[0];
    EXPECT_TRUE(
        said[0].ends_with(" (build tools use its name, but nothing shows one made it (no package.json beside "
                          "it), so it may hold files of your own)"))
        << said[0];
    // The clearing names node_modules alone: dist stayed and must not be counted as cleared.
    EXPECT_NE(said[1].find(", in wt (node_modules). "), std::string::npos) << said[1];
}

// Tolvar's own delete moves the worktree folder's time; it is no change of the person's: the
// worktree quiet for two hours stays so, until the person changes something in it.
TEST(BuildClearing, TolvarsOwnClearingIsNoChangeOfTheWorktree) {
    FinishedWorktree f;
    // Both the worktree and git's own folder for it are set back, as either could show a recent
    // change. With -h a link gets the new time itself and not its target.
    f.repo.run("find " + f.repo.q(f.path) + " " + f.repo.q(f.repo.repo + "/.git/worktrees/wt") +
               " -exec touch -h -d '2 hours ago' {} +");
    const auto before = Worktrees::lastGitChange(f.path);
    ASSERT_TRUE(before);
    std::vector<std::vector<BuildFolder>> asked;
    auto done = BuildClearing::run({f.tree}, true, f.tools(&asked));
    ASSERT_EQ(done.cleared.size(), 1u);
    ASSERT_FALSE(fileExists(f.path + "/node_modules"));

    // The real clock from here on, not the one three days ahead, because the delete moved the
    // folder's time to the real present.
    const Date now = Date::now();
    // Removing node_modules changes the time of the folder that held it. This shows that the trace
    // is there, so the next check isn't passed merely because nothing moved.
    EXPECT_GE(Worktrees::lastGitChange(f.path)->seconds, now.seconds - 60) << "the folder's own time moved";
    auto listed = Worktrees::list(f.repo.repo, now);
    ASSERT_EQ(listed.size(), 1u);
    // list() has to see past that trace and give the time from before the clearing, to within a
    // second.
    EXPECT_NEAR(listed[0].lastChange.seconds, before->seconds, 1);
    const auto why = listed[0].keptBecause(now);
    EXPECT_EQ(std::find(why.begin(), why.end(), "changed in the last hour"), why.end()) << joined(why, "; ");

    // A file the person makes there afterwards is a change again.
    f.repo.run("echo mine > " + f.repo.q(f.path + "/notes.txt"));
    auto again = Worktrees::list(f.repo.repo, Date::now());
    ASSERT_EQ(again.size(), 1u);
    // The minute of slack allows for file times that are slightly behind the clock. The quiet time
    // of two hours is far outside it, so the two can't be confused.
    EXPECT_GE(again[0].lastChange.seconds, now.seconds - 60);
}
