/*
 * Checks the choices made before programs are stopped: which chosen pids may go and under what
 * names, how that reads as text, and which planned pids go when a group is taken one by one. The
 * rules about pids come in as callbacks over small fixed sets, so no real process is consulted.
 * Each test walks a table of cases and holds no state between them.
 */
#include "relief/StopChoices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

using namespace tolvar;

namespace {

using Pids = std::vector<std::int32_t>;

TEST(StopChoices, WorkLeavesOutTheUntouchableAndNamesEachProgramOnce) {
    const std::map<std::int32_t, std::string> names{{1, "node"}, {2, "vite"}, {3, "node"}, {4, "zsh"}, {5, "esbuild"}};
    const std::set<std::int32_t> untouchable{4};
    struct Case {
        std::string name;
        Pids chosen;
        StopChoices::Work expected;
    };
    const std::vector<Case> cases{
        {"nothing chosen", {}, {{}, {}}},
        {"one", {2}, {{2}, {"vite"}}},
        {"names once, in order", {1, 2, 3}, {{1, 2, 3}, {"node", "vite"}}},
        {"the untouchable stay", {4, 5, 1}, {{5, 1}, {"esbuild", "node"}}},
        {"only the untouchable", {4}, {{}, {}}},
    };
    for (const auto& c : cases) {
        // The excluded pid is dropped before naming, and a repeated name is listed once at its
        // first place: pids 1, 2, 3 all stay, but the second "node" adds no name.
        auto work = StopChoices::work(
            c.chosen, [&](std::int32_t pid) { return untouchable.contains(pid); },
            [&](std::int32_t pid) { return names.at(pid); });
        EXPECT_EQ(work, c.expected) << c.name;
    }
}

TEST(StopChoices, WorkTextNamesFourAndTheFolder) {
    const std::vector<std::tuple<std::vector<std::string>, std::optional<std::string>, std::string>> cases{
        {{"node"}, std::nullopt, "node"},
        {{"node", "vite"}, std::string("my-app"), "node, vite in my-app"},
        {{"a", "b", "c", "d", "e"}, std::nullopt, "a, b, c, d"},
        {{}, std::string("x"), " in x"},
    };
    // Names stop at the fourth, with no mark for those cut off.
    for (const auto& [names, folder, expected] : cases) EXPECT_EQ(StopChoices::workText(names, folder), expected);
}

TEST(StopChoices, AChangedGroupGoesOneByOneSparingSessionLeadersNotNamed) {
    const std::set<std::int32_t> leaders{10, 30};
    auto leads = [&](std::int32_t pid) { return leaders.contains(pid); };
    struct Case {
        std::string name;
        Pids planned;
        Pids chosen;
        Pids expected;
    };
    const std::vector<Case> cases{
        {"workers go", {11, 12}, {11}, {11, 12}},
        {"a leader not named stays", {10, 11}, {11}, {11}},
        {"a leader named goes", {10, 11}, {10}, {10, 11}},
        {"planned order kept", {12, 30, 11}, {}, {12, 11}},
    };
    // Being in the chosen list overrides the sparing of a leader: 10 stays out when only 11 is
    // chosen, and goes when 10 itself is.
    for (const auto& c : cases) EXPECT_EQ(StopChoices::oneByOne(c.planned, c.chosen, leads), c.expected) << c.name;
}

}  // namespace
