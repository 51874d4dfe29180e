/*
 * Pins down the rules that decide whether a worktree counts as finished, may be removed or has a
 * reason to stay, together with its size sums and age texts. Apart from the age texts, the tests
 * start from the same finished worktree and change single fields, so a changed answer can be
 * traced to those fields. One fixed time is passed to every check that depends on time, which
 * keeps the limits exact to the second.
 */
#include "worktrees/Worktree.hpp"

#include <gtest/gtest.h>

using namespace tolvar;

namespace {

const Date now = Date::fromSeconds(1'750'000'000);

// The baseline must give no reason to be kept. Its two times lie exactly one hour and one day
// before now, so the hour limit is met with nothing to spare.
Worktree done() { return Worktree("/w/shop-a", "/src/shop", "feat", true, 0, 0, now - 3600, now - 86400); }

}  // namespace

TEST(Worktree, FinishedAfterAnHourQuiet) {
    Worktree w = done();
    EXPECT_EQ(w.project, "shop");
    EXPECT_EQ(w.name(), "shop-a");
    EXPECT_FALSE(w.inUse);
    EXPECT_TRUE(w.builds.empty());
    EXPECT_TRUE(w.finished(now));
    EXPECT_TRUE(w.removable(now));
    // 3599 seconds is one second short of the hour, which is enough to make it unfinished.
    w.lastChange = now - 3599;
    EXPECT_FALSE(w.finished(now));
    // The last change is now old enough, so the build 60 seconds ago must hold the worktree by
    // itself.
    w.lastChange = now - 7200;
    w.lastBuilt = now - 60;
    EXPECT_FALSE(w.finished(now));
    EXPECT_EQ(w.keptBecause(now), (std::vector<std::string>{"built or installed in the last hour"}));
    // Cleared so that the lock is the only reason left in the list.
    w.lastBuilt.reset();
    w.locked = "";
    EXPECT_FALSE(w.finished(now));
    EXPECT_EQ(w.keptBecause(now), (std::vector<std::string>{"locked in git"}));
}

TEST(Worktree, ReasonsToKeepInTheirOrder) {
    struct Case {
        const char* what;
        std::function<void(Worktree&)> change;
        // Compared as a whole list, so both the wording and the order of the reasons count.
        std::vector<std::string> why;
        bool removableMovingData;
    };
    const std::vector<Case> cases{
        {"nothing", [](Worktree&) {}, {}, true},
        {"open in an editor",
         [](Worktree& w) {
             w.openIn = "Cursor";
             w.inUse = true;
         },
         {"open in Cursor"},
         false},
        {"git didn't answer",
         [](Worktree& w) {
             // The one change set below must not show up as a reason: without an answer from git,
             // that is the only reason given.
             w.keep = {Worktrees::noAnswer};
             w.changed = 1;
         },
         {"git didn't answer"},
         false},
        {"two changes", [](Worktree& w) { w.changed = 2; }, {"2 uncommitted changes"}, false},
        {"release and one new file",
         [](Worktree& w) {
             // The two release entries are taken off the new files, so 3 - 2 leaves "1 new file".
             w.untracked = 3;
             w.releaseBuilds = std::vector<std::string>{"android/app/build/outputs/", "app-release.apk"};
         },
         {"its new android/app holds release files (.aab, .apk, .ipa or outputs/)", "1 new file"},
         false},
        {"only the launch file",
         [](Worktree& w) {
             w.untracked = 1;
             w.newFiles = std::vector<std::string>{".claude/launch.json"};
         },
         {"only .claude/launch.json is new"},
         false},
        {"three kept entries",
         [](Worktree& w) {
             // Two entries are named and the rest counted, 3 - 2 = 1 more. Kept entries alone
             // still allow a removal that moves them.
             w.keep = {".env", "secrets/", "data.db"};
         },
         {"its .env, secrets/ and 1 more may exist nowhere else (Remove moves them to the Trash)"},
         true},
        {"two kept entries",
         [](Worktree& w) {
             w.keep = {".env", "data.db"};
         },
         {"its .env and data.db may exist nowhere else (Remove moves them to the Trash)"},
         true},
        {"not merged, runs inside",
         [](Worktree& w) {
             w.merged = false;
             w.runsInside = "node";
         },
         {"not merged yet", "node runs inside"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Worktree w = done();
        c.change(w);
        EXPECT_EQ(w.keptBecause(now), c.why);
        EXPECT_EQ(w.removableMovingData(now), c.removableMovingData);
    }
}

TEST(Worktree, SizesFromTheBuildListOrTheStoredTotals) {
    Worktree w = done();
    EXPECT_EQ(w.buildsGB(), 0);
    EXPECT_FALSE(w.sizeMeasured());  // no private size of the rest
    w.restPrivateGB = 0.2;
    EXPECT_TRUE(w.sizeMeasured());  // no builds at all
    // A total without a private total is used as the private size too, but does not count as
    // measured.
    w.buildsTotalGB = 2;
    EXPECT_FALSE(w.sizeMeasured());
    EXPECT_EQ(w.buildsPrivateGB(), 2);
    w.buildsPrivateTotalGB = 1.5;
    EXPECT_TRUE(w.sizeMeasured());
    EXPECT_EQ(w.buildsPrivateGB(), 1.5);
    // The list takes precedence over the stored totals: 1 + 0.5 = 1.5. The first folder has no
    // private size, so its full size counts, giving 1 + 0.25 = 1.25, and the sizes are no longer
    // fully measured.
    w.builds = {BuildFolder{"/w/shop-a/target", "shop-a", "/w/shop-a", "Rust build", 1, 0, std::nullopt, std::nullopt},
                BuildFolder{"/w/shop-a/dist", "shop-a", "/w/shop-a", "dist", 0.5, 0, 0.25, std::nullopt}};
    EXPECT_EQ(w.buildsGB(), 1.5);
    EXPECT_EQ(w.buildsPrivateGB(), 1.25);
    EXPECT_FALSE(w.sizeMeasured());
    EXPECT_EQ(w.name(), "shop-a");
    EXPECT_EQ(Worktrees::entryHead("app-release.apk"), "app-release.apk");
}

TEST(Worktree, AgeTexts) {
    // Minutes and hours round down, so 150 seconds gives 2 min and 7199 gives 1 h. One minute is
    // the least shown, even for a time in the future.
    const std::vector<std::pair<double, std::string>> cases{
        {59, "1 min ago"},  {150, "2 min ago"}, {3'599, "59 min ago"}, {3'600, "1 h ago"},
        {7'199, "1 h ago"}, {-30, "1 min ago"}, {0, "1 min ago"},
    };
    for (const auto& [ago, text] : cases) EXPECT_EQ(Worktrees::ageText(now - ago, now), text) << ago;
}

TEST(Worktree, HoldReasonTakesTheFirstThatApplies) {
    const Worktree::FilesChanged none = [](const std::string&, double, Date) { return std::optional<Date>(); };
    Worktree w = done();
    // Creation and build both fall within the 3600 seconds, and creation is reported first.
    w.created = now - 600;
    w.lastBuilt = now - 60;
    EXPECT_EQ(w.holdReason(now, 3600, none), "made 10 min ago");
    w.created = now - 86'400;
    EXPECT_EQ(w.holdReason(now, 3600, none), "built or installed 1 min ago");
    w.lastBuilt.reset();
    w.lastChange = now - 1800;
    EXPECT_EQ(w.holdReason(now, 3600, none), "changed 30 min ago");
    w.lastChange = now - 7200;
    EXPECT_EQ(w.holdReason(now, 3600, none), std::nullopt);
    std::string asked;
    // Records the folder it is asked about. The stored times no longer hold the worktree, so the
    // answer comes from here: 300 seconds, or 5 min.
    const Worktree::FilesChanged recent = [&](const std::string& folder, double, Date) {
        asked = folder;
        return std::optional<Date>(now - 300);
    };
    EXPECT_EQ(w.holdReason(now, 3600, recent), "files in it changed 5 min ago");
    EXPECT_EQ(asked, w.path);
}

TEST(Worktree, OnlyTheLaunchFileNew) {
    Worktree w = done();
    w.untracked = 1;
    w.newFiles = std::vector<std::string>{".claude/launch.json"};
    EXPECT_TRUE(w.onlyLaunchFileNew(now));
    EXPECT_FALSE(w.removable(now));
    // A release build rules out the launch file exception even though the list of new files is
    // unchanged.
    w.releaseBuilds = std::vector<std::string>{"out/"};
    EXPECT_FALSE(w.onlyLaunchFileNew(now));
    w.releaseBuilds.reset();
    w.newFiles = std::vector<std::string>{"notes.md"};
    EXPECT_FALSE(w.onlyLaunchFileNew(now));
}
