#include "relief/StaleTrees.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvar;

namespace {

using Pids = std::vector<std::int32_t>;
using Tree = StaleTrees::Tree;

StaleTrees::Process process(std::int32_t pid, std::optional<std::int32_t> parent, double gb, bool agent = false,
                            double swapped = 0) {
    return StaleTrees::Process{pid, parent, gb, swapped, agent};
}

// An editor app (100) that runs an agent (110) with a tool below it (111) and an agent below that
// (112, part of the first session); a terminal (200) with an agent (210) and its dev server (211);
// an agent under nobody (300); a loop of agents (400, 401) from a torn reading.
const std::vector<StaleTrees::Process> table{
    process(1, std::nullopt, 0.1), process(100, 1, 1.0),           process(110, 100, 0.5, true, 0.25),
    process(111, 110, 0.25),       process(112, 111, 0.125, true), process(101, 100, 0.5, false, 1.0),
    process(200, 1, 0.1),          process(210, 200, 0.4, true),   process(211, 210, 2.0),
    process(300, 1, 0.3, true),    process(400, 401, 0.1, true),   process(401, 400, 0.1, true),
};

TEST(StaleTrees, SessionsAreAgentsWithNoAgentAboveThemWithAllBelow) {
    StaleTrees trees(table);
    const std::vector<Tree> expected{
        {110, {110, 111, 112}, 0.875, 0.25},
        {210, {210, 211}, 2.4, 0},
        {300, {300}, 0.3, 0},
    };
    EXPECT_EQ(trees.sessions(), expected);

    const std::vector<std::pair<std::int32_t, bool>> cases{
        {110, true}, {112, false}, {111, false}, {100, false}, {300, true}, {400, false}, {401, false}, {999, false},
    };
    for (const auto& [pid, session] : cases) EXPECT_EQ(trees.isSession(pid), session) << pid;
}

TEST(StaleTrees, AnAppHoldsWhatIsBelowItButNoSession) {
    StaleTrees trees(table);
    const std::vector<std::pair<std::int32_t, Tree>> cases{
        {100, {100, {100, 101}, 1.5, 1.0}},
        {200, {200, {200}, 0.1, 0}},
        {211, {211, {211}, 2.0, 0}},
        {999, {999, {999}, 0, 0}},  // not in the table: nothing to count
    };
    for (const auto& [pid, expected] : cases) EXPECT_EQ(trees.app(pid), expected) << pid;
}

TEST(StaleTrees, AnEmptyTableHasNoSessions) { EXPECT_TRUE(StaleTrees({}).sessions().empty()); }

}  // namespace
