// Tidying that loses nothing: each case is a small real fixture (a git repository with worktrees,
// real files, a real mount in a private mount namespace, a file of another user) that beat an
// earlier removal or clearing, and the outcome that shows nothing of the person's was lost.
#include <gtest/gtest.h>

#include <functional>

#include "ChildProcess.hpp"
#include "PrivateMounts.hpp"
#include "RecordingTrash.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "WorktreeRemoving.hpp"
#include "WorktreeRepo.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "cleanup/TolvarTrash.hpp"
#include "disk/BuildClearing.hpp"
#include "disk/DiskAdvice.hpp"
#include "disk/FolderSize.hpp"
#include "disk/WorktreeRemoval.hpp"
#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "worktrees/Worktrees.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

const std::string q(const std::string& word) { return WorktreeRepo::q(word); }

Worktree listed(const WorktreeRepo& r, const std::string& path, Date now) {
    // Goes through git's own listing, so path has to be spelled as git spells it, with links
    // resolved.
    for (auto& w : Worktrees::list(r.repo, now))
        if (w.path == path) return w;
    // Marks the test as failed but lets the case run on with an empty worktree. A fatal ASSERT
    // cannot be used here, since it returns nothing and this function has to return a value.
    ADD_FAILURE() << "git doesn't list " << path;
    return Worktree{};
}

// `git status` answers in the folder: the worktree still works.
bool gitWorks(const std::string& folder) { return sh("git -C " + q(folder) + " status --porcelain > /dev/null") == 0; }

std::string lastSubject(const std::string& folder) {
    // Errors from git are hidden, so a folder where git fails gives an empty subject, which equals
    // none of the expected ones.
    return trimmed(shOut("git -C " + q(folder) + " log -1 --format=%s 2>/dev/null"));
}

// The removal job's tools over the live removal, the clock a few days on, nothing asked of GitHub.
WorktreeRemoval::Tools removalTools(WorktreeSafety::Tools safety, Date now, Config::TidyMode merged) {
    // Starts from the live tools and replaces only what would depend on the machine: the clock,
    // the free space before and after, and the configuration. Conversations and keep rules come
    // back empty and plain, so neither can hold a removal back.
    auto t = WorktreeRemoval::Tools::live(
        safety, [](const std::vector<std::string>&) { return WorkCards::Sources{}; },
        [](const WorkCards::Sources&, const Config&) { return KeepRules::plain; });
    t.disk.now = [now] { return now; };
    t.disk.freeBefore = [] { return std::optional<double>(10.0); };
    t.disk.rise = [](std::optional<double>) { return std::optional<double>(0.0); };
    // The job gets the configuration by calling this, so a case can hand it a setting that differs
    // from the one its plan was made under.
    t.config = [merged] {
        Config c;
        c.privacy.offline = true;
        c.tidy.mergedWorktrees = merged;
        return c;
    };
    return t;
}

struct Case {
    const char* what;
    // Runs the case with its own fixture; a reason when the machine cannot do it.
    std::function<std::optional<std::string>()> run;
};

std::optional<std::string> worktreeInTheHomeFolder() {
    WorktreeRepo r;
    Removing rm;
    TempDir person;
    // A temporary folder may lie behind a symbolic link. git lists the resolved path, and the
    // check for the home folder has to compare the same spelling.
    const std::string home = folders::realPath(person.path()).value_or(person.path());
    ScopedEnv homeVariable("HOME", home);
    const std::string wt = home + "/feature-x";
    // The branch is committed and merged first and .env written last, so the worktree counts as
    // merged while holding a file that no commit has.
    r.run("cd " + q(r.repo) + " && git worktree add -q -b feature-x " + q(wt) + " && cd " + q(wt) +
          " && echo work > work.txt && git add . && git commit -q -m work && cd " + q(r.repo) +
          " && git merge -q --no-ff -m merge feature-x && printf 'KEY=1' > " + q(wt + "/.env"));
    // removeWhy gives no value when the worktree was removed and otherwise the reason it was left.
    // The fourth argument is true when the person asked for the removal, as against an automatic
    // one.
    auto why = Worktrees::removeWhy(listed(r, wt, rm.now), rm.now, {}, true, rm.tools);
    // The ending matters as much as the reason: it promises that the refusal came before any file
    // was moved, and the checks below hold it to that.
    EXPECT_TRUE(why && why->find("it lies directly in the home folder") != std::string::npos &&
                why->ends_with("; nothing was moved"))
        << why.value_or("removed");
    EXPECT_EQ(slurp(wt + "/.env"), "KEY=1") << "nothing moved";
    EXPECT_TRUE(TolvarTrash::load().empty());
    // The holder folder is made beside the worktree during a removal. Here that would be the home
    // folder itself, so not even an empty one may be left.
    EXPECT_FALSE(fileExists(WorktreeSafety::holderFolder(wt)));
    EXPECT_TRUE(gitWorks(wt));
    return std::nullopt;
}

std::optional<std::string> foldersSwappedAfterTheLook() {
    WorktreeRepo r;
    Removing rm;
    const std::string done = r.add("done", true);
    const std::string open = r.add("open", false);
    // Taken before the swap, so it still describes the merged worktree while its path is about to
    // lead to the unmerged one.
    const Worktree looked = listed(r, done, rm.now);
    if (!looked.head) {
        ADD_FAILURE() << "git gave the worktree no head";
        return std::nullopt;
    }
    // Three renames swap the folders by way of done.x. Each .git file travels with its folder, so
    // the one now at done still points to the record of open. That mismatch is what gives the swap
    // away, since both paths exist and both look like worktrees.
    r.run("mv " + q(done) + " " + q(done + ".x") + " && mv " + q(open) + " " + q(done) + " && mv " +
          q(done + ".x") + " " + q(open));
    // The whole re-check, and the removal alone as if the swap came right after the fresh look.
    auto why = Worktrees::removeWhy(looked, rm.now, {}, true, rm.tools);
    EXPECT_TRUE(why) << "removed";
    std::string refused;
    // Calls the last step directly, with the head from before the swap. It has to find the
    // mismatch itself and tell it through refused, without relying on the checks that removeWhy
    // makes first.
    EXPECT_FALSE(WorktreeSafety::remove(done, r.repo, "done", looked.head, true, std::nullopt, rm.now, rm.tools,
                                        nullptr, &refused));
    EXPECT_TRUE(refused.starts_with("it isn't the worktree that was looked at: its .git belongs to " + open))
        << refused;
    // The path is done but the content is that of open: its commit is not merged, so deleting it
    // here would lose work.
    EXPECT_EQ(slurp(done + "/open.txt"), "work\n") << "the unmerged worktree's files";
    EXPECT_EQ(lastSubject(done), "work on open");
    EXPECT_TRUE(gitWorks(done));
    EXPECT_TRUE(fileExists(open + "/done.txt"));
    EXPECT_TRUE(TolvarTrash::load().empty());
    return std::nullopt;
}

std::optional<std::string> movedAwayRecordSurvives() {
    WorktreeRepo r;
    Removing rm;
    const std::string done = r.add("done", true);
    const std::string away = r.add("away", false);
    // The record of away now points to a folder that isn't there. To git that looks like a
    // worktree that was deleted, and a general "git worktree prune" would drop the record.
    r.run("mv " + q(away) + " " + q(away + "-elsewhere"));
    // An automatic removal of the other worktree, which must succeed: the case is about what it
    // takes along.
    EXPECT_EQ(Worktrees::removeWhy(listed(r, done, rm.now), rm.now, {}, false, rm.tools), std::nullopt);
    EXPECT_FALSE(fileExists(done));
    EXPECT_FALSE(fileExists(r.repo + "/.git/worktrees/done")) << "its own record goes";
    EXPECT_TRUE(fileExists(r.repo + "/.git/worktrees/away")) << "the other record stays";
    r.run("mv " + q(away + "-elsewhere") + " " + q(away));
    // Back at its old path the worktree is listed and works, which it could not without its
    // record. The newline in the searched text keeps a longer path that starts the same from
    // matching.
    EXPECT_NE(shOut("git -C " + q(r.repo) + " worktree list --porcelain").find("worktree " + away + "\n"),
              std::string::npos);
    EXPECT_TRUE(gitWorks(away));
    EXPECT_EQ(lastSubject(away), "work on away");
    return std::nullopt;
}

std::optional<std::string> repositoryInNodeModules() {
    // The refusal must be the same for an automatic removal and for one the person asked for.
    for (bool byUser : {false, true}) {
        WorktreeRepo r;
        Removing rm;
        const std::string wt = r.add("wt", true);
        const std::string lib = wt + "/node_modules/mylib";
        // mylib gets a commit that exists nowhere else, inside a folder that is otherwise taken
        // for something that can be installed again. The name and address are passed with -c so
        // that the commit works without any git settings on the machine.
        r.run("mkdir -p " + q(lib) + " && cd " + q(lib) +
              " && git init -q -b main && echo 'module.exports = 1' > index.js && git add . && git -c user.name=T "
              "-c user.email=t@e.invalid commit -q -m unpushed && echo x > " +
              q(wt + "/node_modules/left-pad.js"));
        // A repository with its working files stops the removal wherever it lies: moved to the
        // Trash it would be cut off from whatever else knows it.
        auto why = Worktrees::removeWhy(listed(r, wt, rm.now), rm.now, {}, byUser, rm.tools);
        EXPECT_EQ(why, "its node_modules/mylib/ is a git repository of its own") << byUser;
        EXPECT_EQ(lastSubject(lib), "unpushed") << "the worktree is kept";
        EXPECT_TRUE(gitWorks(wt));
        // No removal was noted for this path, so nothing is offered as removed that is still
        // there.
        EXPECT_FALSE(Worktrees::takeRemoval(wt));
        EXPECT_TRUE(folders::list(rm.home / "share/Trash/files").empty()) << "nothing went to the Trash";
    }
    return std::nullopt;
}

std::optional<std::string> mountInsideNodeModules() {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    const std::string cache = wt + "/node_modules/.cache";
    r.run("mkdir -p " + q(cache) + " && echo x > " + q(wt + "/node_modules/left-pad.js") + " && printf 'KEY=1' > " +
          q(wt + "/.env"));
    // The mount covers the empty .cache folder, so the mount point has to be made first. The file
    // on it is written afterwards; written before, it would lie hidden underneath and the checks
    // below would not find it.
    TmpfsMount mount(cache);
    if (!mount.mounted()) return mount.whyNot();
    r.run("echo theirs > " + q(cache + "/on-the-mount"));
    auto why = Worktrees::removeWhy(listed(r, wt, rm.now), rm.now, {}, true, rm.tools);
    // The mount lies deep in a folder that would be deleted, so it has to be found by looking
    // through the whole tree before the first move. The ignored .env shows it too: that file would
    // otherwise have been moved away by then.
    EXPECT_TRUE(why && why->find("another file system is mounted there") != std::string::npos &&
                why->ends_with("; nothing was moved"))
        << why.value_or("removed");
    EXPECT_TRUE(fileExists(wt + "/.git"));
    EXPECT_TRUE(gitWorks(wt));
    EXPECT_TRUE(fileExists(wt + "/node_modules/left-pad.js"));
    EXPECT_EQ(slurp(wt + "/.env"), "KEY=1");
    EXPECT_EQ(slurp(cache + "/on-the-mount"), "theirs\n");
    EXPECT_TRUE(TolvarTrash::load().empty());
    return std::nullopt;
}

std::optional<std::string> anotherUsersFile() {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    const std::string theirs = wt + "/node_modules/shared/theirs.js";
    r.run("mkdir -p " + q(wt + "/node_modules/shared") + " && echo theirs > " + q(theirs) + " && printf 'KEY=1' > " +
          q(wt + "/.env"));
    // Giving a file away needs root, so without it the case is skipped and not failed.
    if (!giveToOtherUser(theirs)) return "needs root to give a file to another user";
    auto why = Worktrees::removeWhy(listed(r, wt, rm.now), rm.now, {}, true, rm.tools);
    // The reason names the full path, so the person can find the one file among all of
    // node_modules.
    EXPECT_TRUE(why && why->find(theirs + " belongs to another user") != std::string::npos) << why.value_or("removed");
    EXPECT_EQ(slurp(theirs), "theirs\n");
    EXPECT_EQ(slurp(wt + "/.env"), "KEY=1");
    EXPECT_TRUE(gitWorks(wt));
    EXPECT_TRUE(TolvarTrash::load().empty());
    return std::nullopt;
}

std::optional<std::string> cardSaveFails() {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    auto tools = removalTools(rm.tools, rm.now, Config::TidyMode::auto_);
    // The worktree is merged and nothing else holds it back, so the failed save is the one thing
    // that can stop the removal.
    tools.save = [](const WorkCards&) { return Outcome::failure("No space left on device"); };
    WorkCards cards;
    auto done = WorktreeRemoval::run({listed(r, wt, rm.now)}, true, cards, tools);
    EXPECT_TRUE(done.removed.empty());
    // A card that could not be saved counts as no card. The worktree goes only after its card is
    // on disk, since the card is what is left of it afterwards.
    EXPECT_EQ(done.left, (std::vector<DiskJobs::Left>{{"wt", "no memory card saved yet"}}));
    EXPECT_TRUE(gitWorks(wt));
    EXPECT_TRUE(fileExists(wt + "/wt.txt"));
    return std::nullopt;
}

std::optional<std::string> releaseApkKept() {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", false);
    // The worktree was added unmerged so that this commit can join the branch before the merge.
    // build/ goes into the repository's exclude file, which its worktrees share, so the output
    // below is ignored and the worktree still counts as clean.
    r.run("cd " + q(wt) + " && mkdir app && echo 'plugins {}' > app/build.gradle && git add . && git commit -q -m app" +
          " && cd " + q(r.repo) + " && git merge -q --no-ff -m merge wt && echo build/ >> .git/info/exclude");
    const std::string apk = wt + "/app/build/outputs/apk/release/app-release.apk";
    // An ordinary intermediate file goes in beside the APK, to show that a release build keeps the
    // whole build folder and not just itself.
    r.run("mkdir -p " + q(parentFolder(apk)) + " " + q(wt + "/app/build/intermediates") + " && echo apk > " + q(apk) +
          " && echo o > " + q(wt + "/app/build/intermediates/classes.jar"));
    const BuildFolder build{wt + "/app/build", "wt", wt, "build output", 0.1, 3, 0.1, std::nullopt};
    // By hand ("clearworktreebuilds"), through the job's live clearing.
    Worktree tree = listed(r, wt, rm.now);
    // Set by hand, so the job gets exactly this folder whatever the listing found.
    tree.builds = {build};
    auto tools = BuildClearing::Tools::live({});
    tools.disk.now = [n = rm.now] { return n; };
    tools.disk.freeBefore = [] { return std::optional<double>(10.0); };
    tools.disk.rise = [](std::optional<double>) { return std::optional<double>(0.0); };
    std::vector<ProjectBuilds::Cleared> answers;
    // Copied before tools.clear is replaced: the new function calls the real clearing through this
    // copy and would call itself without it. It notes each answer on the way, because the job's
    // own result does not show why a folder was skipped.
    auto clear = tools.clear;
    tools.clear = [&](const std::vector<BuildFolder>& folders) { return answers.emplace_back(clear(folders)); };
    auto done = BuildClearing::run({tree}, true, tools);
    EXPECT_TRUE(done.cleared.empty());
    const ProjectBuilds::Cleared kept{
        0, {"wt"}, {}, {{wt + "/app/build", "it holds a release build (.aab, .apk, .ipa or outputs/)"}}};
    EXPECT_EQ(answers, std::vector<ProjectBuilds::Cleared>{kept}) << "named among the skipped, with why";
    // The automatic clearing hands its folders to the same clearing.
    EXPECT_EQ(ProjectBuilds::clear({build}, {}), kept);
    EXPECT_EQ(slurp(apk), "apk\n");
    EXPECT_TRUE(fileExists(wt + "/app/build/intermediates/classes.jar"));
    return std::nullopt;
}

std::optional<std::string> pauseBeforeTheWaitingRemoval() {
    WorktreeRepo r;
    Removing rm;
    const std::string wt = r.add("wt", true);
    const Worktree tree = listed(r, wt, rm.now);
    DiskReport report(rm.now);
    report.worktrees = {tree};
    TidyPlan plan;
    plan.remove = {tree};
    Config config;
    config.tidy.mergedWorktrees = Config::TidyMode::auto_;
    DiskJobs::State state;
    // While a job is working, a round cannot start the removal and puts it into pendingRemove. The
    // rest of this case is about what may happen to that waiting list.
    state.working = true;  // a build clearing is under way
    // Lets each item through by giving back its id, so the notice before tidying doesn't hold the
    // removal up.
    auto passAll = [](const std::vector<TidySoon::Item>& items) {
        std::set<std::string> ids;
        for (const auto& i : items) ids.insert(i.id);
        return ids;
    };
    auto advise = [&](const TidyPlan& p) {
        return DiskAdvice::afterRound({report, p, config, 50, 50, false, rm.now}, state, passAll, {});
    };
    (void)advise(plan);
    EXPECT_EQ(state.pendingRemove.size(), 1u) << "the removal waits for the job";

    // Paused when the job is filed: the waiting removal is dropped.
    std::optional<DiskReport> stored = report;
    // The last argument says that tidying is paused. Finishing the clearing then hands out no next
    // removal and also empties the list, so the removal can't start by itself when the pause ends.
    auto filed = BuildClearing::finish(BuildClearing::Done{}, state, stored, true);
    EXPECT_TRUE(filed.removeNext.empty());
    EXPECT_TRUE(state.pendingRemove.empty());

    // The settings changed meanwhile: the job that starts removes nothing.
    state.working = true;
    (void)advise(plan);
    // Without a pause the waiting removal is handed out, so the setting has to be asked again by
    // the job that receives it.
    filed = WorktreeRemoval::finish(WorktreeRemoval::Done{}, state, stored, false);
    EXPECT_EQ(filed.removeNext.size(), 1u);
    WorkCards cards;
    // The plan was made under auto_, but the job now reads alert. Being on the list is not enough:
    // an automatic removal goes by the setting at the moment it runs.
    auto done = WorktreeRemoval::run(filed.removeNext, false, cards,
                                     removalTools(rm.tools, rm.now, Config::TidyMode::alert));
    EXPECT_TRUE(done.removed.empty());

    // A later round with nothing to remove clears the waiting list.
    state.working = true;
    (void)advise(plan);
    // Waiting again, so that the empty plan in the next round has something to clear. The list
    // follows the latest round and does not add up over several.
    EXPECT_EQ(state.pendingRemove.size(), 1u);
    (void)advise(TidyPlan{});
    EXPECT_TRUE(state.pendingRemove.empty());

    EXPECT_TRUE(fileExists(wt + "/wt.txt"));
    EXPECT_TRUE(gitWorks(wt));
    return std::nullopt;
}

std::optional<std::string> mountInsideAProject() {
    TempDir dir;
    const std::string project = folders::realPath(dir.path()).value_or(dir.path());
    dir.write("Cargo.toml", "[package]");
    dir.write("target/debug/app", "x");
    // The .keep files are there only so that vendor and out exist as folders to mount on.
    dir.write("vendor/.keep", "");
    dir.write("out/.keep", "");
    TmpfsMount vendor(project + "/vendor");
    if (!vendor.mounted()) return vendor.whyNot();
    TmpfsMount out(project + "/out");  // a mount point named like build output
    // Written after both mounts, so these files lie on the mounted file systems. vendor becomes a
    // full Cargo project with a target of its own, which would be found if the search crossed into
    // it.
    EXPECT_EQ(sh("cd " + q(project) + " && echo '[package]' > vendor/Cargo.toml && mkdir -p vendor/target/debug" +
                 " out/target && echo x > vendor/target/debug/app && echo '[package]' > out/Cargo.toml"),
              0);
    auto found = ProjectBuilds::candidates(project, 4);
    // Only the project's own target counts. out is left alone although its name fits build output,
    // because it is a mount point and clearing it would empty another file system.
    EXPECT_EQ(found.size(), 1u);
    // The size check above doesn't stop the case when it fails, so an empty list has to be ruled
    // out before its first element is read.
    EXPECT_TRUE(!found.empty() && found[0].path == project + "/target") << "the project's own build output";
    for (const auto& f : found) EXPECT_FALSE(f.path.starts_with(project + "/vendor")) << f.path;
    return std::nullopt;
}

}  // namespace

TEST(TidyingLosesNothing, EachCaseThatLostWorkNowKeepsIt) {
    // Before any thread starts: mounts are made in a namespace of the test's own.
    (void)privateMountsWhyNot();
    const std::vector<Case> cases{
        {"a worktree directly in the home folder with an ignored .env", worktreeInTheHomeFolder},
        {"worktree folders swapped after the look", foldersSwappedAfterTheLook},
        {"a moved-away worktree's record through an unrelated removal", movedAwayRecordSurvives},
        {"an unpushed commit in node_modules/mylib/.git", repositoryInNodeModules},
        {"a tmpfs inside node_modules", mountInsideNodeModules},
        {"another user's file inside the worktree", anotherUsersFile},
        {"the memory card cannot be saved", cardSaveFails},
        {"a release APK in a finished worktree's build output", releaseApkKept},
        {"a pause between the round and the waiting removal", pauseBeforeTheWaitingRemoval},
        {"a file system mounted inside a project", mountInsideAProject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A skipped case is only printed. GTEST_SKIP would return from the whole test here and
        // leave the cases after it unrun.
        if (auto skipped = c.run()) std::printf("[ SKIPPED  ] %s: %s\n", c.what, skipped->c_str());
    }
}
