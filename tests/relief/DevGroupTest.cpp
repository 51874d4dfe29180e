/*
 * Checks how development processes are grouped by project. A folder is first traced up to its
 * nearest project root below the home folder, through a callback that stands in for the disk.
 * Processes that carry a project path are then summed per project and put in order.
 */
#include "relief/DevGroup.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tolvar;

TEST(ProjectRoot, TheNearestRootBelowHome) {
    std::set<std::string> roots{"/Users/me/src/shop", "/Users/me", "/Users/me/Library/x"};
    std::vector<std::string> asked;
    // The callback also records each path it is asked about, so the search order can be checked
    // later.
    auto isRoot = [&](const std::string& path) {
        asked.push_back(path);
        return roots.contains(path);
    };
    struct Case {
        const char* folder;
        std::optional<std::string> root;
    };
    // A trailing slash is ignored, and /Users/meme does not pass as a folder under /Users/me. Home
    // and the folders in its Library give no root, even though the set lists both.
    const Case cases[] = {
        {"/Users/me/src/shop/web/app", "/Users/me/src/shop"},
        {"/Users/me/src/shop", "/Users/me/src/shop"},
        {"/Users/me/src/shop/", "/Users/me/src/shop"},
        {"/Users/me/src/other", std::nullopt},
        {"/Users/me", std::nullopt},
        {"/Users/meme/src/shop", std::nullopt},
        {"/opt/shop", std::nullopt},
        {"/Users/me/Library/x/y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(projectRoot(c.folder, "/Users/me", isRoot), c.root) << c.folder;

    asked.clear();
    projectRoot("/Users/me/a/b", "/Users/me", isRoot);
    EXPECT_EQ(asked, (std::vector<std::string>{"/Users/me/a/b", "/Users/me/a"})) << "the home folder is never asked";
}

TEST(GroupByProject, GroupsWithTheirBiggestFirstAndDistinctNames) {
    // The shop adds up to 0.1 + 0.3 + 0.2 = 0.6. Its pids run by size, 2, 3, 1, and the two node
    // processes give one name. The limit applies to a group's sum, so node with 0.1 still counts.
    std::vector<DevProcess> processes{
        {1, "node", 0.1, "/p/shop"},   {2, "vite", 0.3, "/p/shop"},   {3, "node", 0.2, "/p/shop"},
        {4, "jest", 0.29, "/p/small"}, {5, "cargo", 0.3, "/p/exact"}, {6, "node", 0.6, "/p/tie"},
    };
    auto groups = groupByProject(processes, 0.3);
    ASSERT_EQ(groups.size(), 3u) << "0.29 GB is left out, exactly 0.3 GB stays";
    EXPECT_EQ(groups[0].project, "/p/shop");
    EXPECT_NEAR(groups[0].gb, 0.6, 1e-12);
    EXPECT_EQ(groups[0].pids, (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_EQ(groups[0].names, (std::vector<std::string>{"vite", "node"}));
    EXPECT_EQ(groups[1].project, "/p/tie");
    EXPECT_EQ(groups[2], (DevGroup{"/p/exact", 0.3, {5}, {"cargo"}}));
}

TEST(GroupByProject, NamesOnceInBiggestFirstOrder) {
    auto groups = groupByProject({{1, "node", 1, "/p"}, {2, "node", 2, "/p"}, {3, "vite", 0.5, "/p"}}, 0);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].names, (std::vector<std::string>{"node", "vite"}));
    EXPECT_EQ(groups[0].pids, (std::vector<std::int32_t>{2, 1, 3}));
}

// The limit of 0 lets each group in, and with equal sums the path decides, not the order of the
// input.
TEST(GroupByProject, EqualSizesByProjectPath) {
    auto groups = groupByProject({{1, "a", 1, "/z"}, {2, "b", 1, "/a"}, {3, "c", 1, "/m"}}, 0);
    std::vector<std::string> order;
    for (const auto& g : groups) order.push_back(g.project);
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/m", "/z"}));
}
