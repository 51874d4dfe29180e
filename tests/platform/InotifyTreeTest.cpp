// inotify over temp trees: every level watched, breadth first within the budget, ignored folders
// left out; moves followed; a lost queue reports only the folders where something is new.
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "platform/FileSystem.hpp"
#include "platform/InotifyTree.hpp"

namespace tolvar {
namespace {

using test::sh;

std::set<std::string> drained(InotifyTree& tree) {
    std::set<std::string> seen;
    tree.drain([&](const std::string& folder) { seen.insert(folder); });
    return seen;
}

TEST(InotifyTree, WatchesEveryLevelBreadthFirstWithinTheBudgetLeavingIgnoredFoldersOut) {
    test::TempDir dir;
    auto root = FileSystem::realPath(dir.path());
    ASSERT_EQ(sh("mkdir -p '" + root + "/a/b/c/d/e/f' '" + root + "/own/x' '" + root + "/g'"), 0);
    struct Case {
        std::size_t budget;
        std::size_t watched;
        bool spent;
        const char* changeIn;
        bool seen;
    };
    // root, a, b, c, d, e, f, g (own and own/x ignored); the budget goes to the shallow ones first.
    for (const auto& c : std::vector<Case>{{100, 8, false, "/a/b/c/d/e/f", true},
                                           {3, 3, true, "/g", true},
                                           {3, 3, true, "/a/b", false},
                                           {1, 1, true, "", true}}) {
        InotifyTree tree({root}, c.budget, {root + "/own"});
        ASSERT_TRUE(tree.open());
        EXPECT_EQ(tree.watchCount(), c.watched) << c.budget;
        EXPECT_EQ(tree.budgetSpent(), c.spent) << c.budget;
        ASSERT_EQ(sh("echo x > '" + root + c.changeIn + "/file'"), 0);
        EXPECT_EQ(drained(tree).count(root + c.changeIn), c.seen ? 1u : 0u) << c.budget << " " << c.changeIn;
    }
}

TEST(InotifyTree, ReportsTheFolderWhereSomethingChangedAndForgetsRemovedFolders) {
    test::TempDir dir;
    auto root = FileSystem::realPath(dir.path());
    sh("mkdir -p '" + root + "/a'");
    InotifyTree tree({root}, 100, {});
    ASSERT_TRUE(tree.open());
    sh("echo x > '" + root + "/a/file'");
    EXPECT_EQ(drained(tree), (std::set<std::string>{root + "/a"}));
    sh("rm -rf '" + root + "/a'");
    EXPECT_TRUE(drained(tree).count(root));
    EXPECT_EQ(tree.watchCount(), 1u);
}

TEST(InotifyTree, AMovedFolderIsFollowedInsideTheTreesAndLetGoOutsideThem) {
    test::TempDir dir, elsewhere;
    auto root = FileSystem::realPath(dir.path());
    auto outside = FileSystem::realPath(elsewhere.path());
    ASSERT_EQ(sh("mkdir -p '" + root + "/a/sub/deeper' '" + root + "/b' '" + root + "/c/away/x'"), 0);
    InotifyTree tree({root}, 100, {});
    ASSERT_TRUE(tree.open());
    EXPECT_EQ(tree.watchCount(), 8u);
    ASSERT_EQ(sh("mv '" + root + "/a/sub' '" + root + "/b/renamed' && mv '" + root + "/c/away' '" + outside + "/'"), 0);
    auto seen = drained(tree);
    EXPECT_TRUE(seen.count(root + "/a") && seen.count(root + "/b") && seen.count(root + "/c"));
    EXPECT_EQ(tree.watchCount(), 6u) << "the two folders that left are no longer watched";
    ASSERT_EQ(sh("echo x > '" + root + "/b/renamed/deeper/f' && echo y > '" + outside + "/away/x/f'"), 0);
    EXPECT_EQ(drained(tree), (std::set<std::string>{root + "/b/renamed/deeper"}));
}

// Far more events than the queue holds (16,384 by default): the lost queue reports where
// something really is new, and nothing of the untouched folders.
TEST(InotifyTree, ALostQueueReportsOnlyTheFoldersWhereSomethingIsNew) {
    test::TempDir dir;
    auto root = FileSystem::realPath(dir.path());
    ASSERT_EQ(sh("cd '" + root +
                 "' && mkdir -p noise models/x/blobs/a/b quiet && seq 1 200 | sed 's|^|quiet/|' | "
                 "xargs mkdir && echo old > models/x/blobs/a/b/weights && find . -exec touch -d '2 hours ago' {} +"),
              0);
    InotifyTree tree({root}, 1000, {});
    ASSERT_TRUE(tree.open());
    ASSERT_EQ(sh("cd '" + root + "/noise' && seq 1 12000 | xargs touch && echo more >> '" + root +
                 "/models/x/blobs/a/b/weights'"),
              0);
    auto seen = drained(tree);
    ASSERT_EQ(tree.queueLosses(), 1u);
    EXPECT_TRUE(seen.count(root + "/noise"));
    EXPECT_TRUE(seen.count(root + "/models/x/blobs/a/b")) << "the real change is among them";
    for (int i = 1; i <= 200; ++i) EXPECT_FALSE(seen.count(root + "/quiet/" + std::to_string(i))) << i;
    EXPECT_FALSE(seen.count(root + "/quiet"));
    // The queue works again afterwards.
    ASSERT_EQ(sh("echo x > '" + root + "/quiet/7/f'"), 0);
    EXPECT_EQ(drained(tree), (std::set<std::string>{root + "/quiet/7"}));
}

}  // namespace
}  // namespace tolvar
