/*
 * Checks walks over one small table of pid and parent pairs: down with below, up with ancestors,
 * one step with parent. Both tests build their tree from the same table, and lists are compared in
 * order, so moving a row can break expectations as surely as changing a link.
 */
#include "sampling/ProcessTree.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tolvar;

namespace {

using Pids = std::vector<std::int32_t>;

// 1 ─ 10 ─ 11 ─ 12
//   │    └ 13
//   └ 20 ─ 21
// 30 and 31 each other's parent (a torn reading); 40 has a parent outside the table.
const std::vector<ProcessTree::Link> table{
    {1, std::nullopt}, {10, 1}, {11, 10}, {20, 1}, {12, 11}, {13, 10}, {21, 20}, {30, 31}, {31, 30}, {40, 99},
};

struct BelowCase {
    std::string name;
    std::int32_t top;
    std::set<std::int32_t> skip;
    Pids expected;
};

// From 1 the levels are 10 20, then 11 13 21, then 12; 11 precedes 13 because its row comes
// earlier.
TEST(ProcessTree, BelowIsBreadthFirstInTableOrderLeavingOutWhatIsSkipped) {
    const std::vector<BelowCase> cases{
        {"a leaf alone", 12, {}, {12}},
        {"breadth first, children in table order", 1, {}, {1, 10, 20, 11, 13, 21, 12}},
        {"a skipped child takes what is below it along", 1, {11}, {1, 10, 20, 13, 21}},
        {"the top is never skipped", 10, {10}, {10, 11, 13, 12}},
        {"a loop ends the walk", 30, {}, {30, 31}},
        {"a pid outside the table is just itself", 77, {}, {77}},
        {"a parent outside the table still has its children", 99, {}, {99, 40}},
    };
    ProcessTree tree(table);
    for (const auto& c : cases) {
        auto skip = [&](std::int32_t pid) { return c.skip.contains(pid); };
        EXPECT_EQ(tree.below(c.top, skip), c.expected) << c.name;
    }
    EXPECT_EQ(tree.below(1), (Pids{1, 10, 20, 11, 13, 21, 12})) << "no skip given";
}

// Unlike below, the result leaves out the starting pid: 30 gives just 31, stopping before 30 would
// recur. 40 still gives 99, which has no row.
TEST(ProcessTree, AncestorsNearestFirstAndEndAtALoop) {
    const std::vector<std::pair<std::int32_t, Pids>> cases{
        {12, {11, 10, 1}}, {1, {}}, {30, {31}}, {40, {99}}, {77, {}},
    };
    ProcessTree tree(table);
    for (const auto& [pid, expected] : cases) EXPECT_EQ(tree.ancestors(pid), expected) << pid;
    EXPECT_EQ(tree.parent(21), 20);
    EXPECT_EQ(tree.parent(1), std::nullopt);
}

}  // namespace
