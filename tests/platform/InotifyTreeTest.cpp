// inotify over a temp tree: folders watched to the depth and within the budget, ignored ones left out.
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "platform/FileSystem.hpp"
#include "platform/InotifyTree.hpp"

namespace tolvar {
namespace {

using test::sh;

TEST(InotifyTree, WatchesToTheDepthWithinTheBudgetLeavingIgnoredFoldersOut) {
    test::TempDir dir;
    auto root = FileSystem::realPath(dir.path());
    ASSERT_EQ(sh("mkdir -p '" + root + "/a/b/c/d/e/f' '" + root + "/own/x' '" + root + "/g'"), 0);
    struct Case { std::size_t depth; std::size_t budget; std::size_t watched; };
    // root, a, b, c, d, g (own and own/x ignored; e and f deeper than 4)
    for (const auto& c : std::vector<Case>{{4, 100, 6}, {4, 3, 3}, {0, 100, 1}}) {
        InotifyTree tree({root}, c.depth, c.budget, {root + "/own"});
        ASSERT_TRUE(tree.open());
        EXPECT_EQ(tree.watchCount(), c.watched) << c.depth << " " << c.budget;
    }
}

TEST(InotifyTree, ReportsTheFolderWhereSomethingChangedAndForgetsRemovedFolders) {
    test::TempDir dir;
    auto root = FileSystem::realPath(dir.path());
    sh("mkdir -p '" + root + "/a'");
    InotifyTree tree({root}, 4, 100, {});
    ASSERT_TRUE(tree.open());
    std::set<std::string> seen;
    auto note = [&](const std::string& folder) { seen.insert(folder); };
    sh("echo x > '" + root + "/a/file'");
    tree.drain(note);
    EXPECT_EQ(seen, (std::set<std::string>{root + "/a"}));
    sh("rm -rf '" + root + "/a'");
    seen.clear();
    tree.drain(note);
    EXPECT_TRUE(seen.count(root));
    EXPECT_EQ(tree.watchCount(), 1u);
}

}  // namespace
}  // namespace tolvar
