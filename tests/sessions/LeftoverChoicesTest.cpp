/*
 * Checks the choices made about processes that sessions left behind: how they are named and
 * grouped for display, which of them may be stopped, and which are new enough to suggest. No
 * process is started; the tests build SessionChild values with made-up ids. The suggestion step
 * keeps no memory of its own: it takes the set of ids named before and returns the set to pass the
 * next time.
 */
#include "sessions/LeftoverChoices.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvar;

namespace {

// The defaults describe an idle process that may be stopped, so a test spells out just the values
// that matter to it.
SessionChild child(std::int32_t pid, std::string name, std::int32_t session, std::string sessionName, double gb = 0.5,
                   double cpu = 0, bool stoppable = true) {
    SessionChild c;
    c.pid = pid;
    c.name = std::move(name);
    c.gb = gb;
    c.cpuPercent = cpu;
    c.session = session;
    c.sessionName = std::move(sessionName);
    c.stoppable = stoppable;
    return c;
}

std::vector<std::int32_t> pidsOf(const std::vector<SessionChild>& children) {
    std::vector<std::int32_t> out;
    for (const auto& c : children) out.push_back(c.pid);
    return out;
}

TEST(LeftoverChoices, NamesAreDistinctInOrderAndCutAfterFour) {
    // Repeats are dropped before counting: the last case has six distinct names, so four are shown
    // and 2 are left over, not 3. Exactly four names need no ending.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, ""},
        {{"node"}, "node"},
        {{"node", "vite", "node"}, "node, vite"},
        {{"a", "b", "c", "d"}, "a, b, c, d"},
        {{"a", "b", "c", "d", "e", "f", "a"}, "a, b, c, d and 2 more"},
    };
    for (const auto& [names, expected] : cases) {
        std::vector<SessionChild> children;
        // Each child gets its own id even where names repeat. The sum counts children, not
        // distinct names, so "node", "vite", "node" make 0.75.
        for (size_t i = 0; i < names.size(); ++i) children.push_back(child(100 + int(i), names[i], 1, "Codex", 0.25));
        EXPECT_EQ(LeftoverChoices::namesText(children), expected);
        EXPECT_DOUBLE_EQ(LeftoverChoices::gbSum(children), 0.25 * names.size());
    }
}

TEST(LeftoverChoices, GroupsFollowTheFirstAppearanceOfEachSession) {
    // Sessions 10 and 11 are different but share the name "Codex", and their children land in one
    // group: grouping goes by name, not by session number.
    std::vector<SessionChild> children{child(1, "a", 10, "Codex"), child(2, "b", 20, "Claude Code"),
                                       child(3, "c", 11, "Codex")};
    auto groups = LeftoverChoices::bySession(children);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, "Codex");
    EXPECT_EQ(pidsOf(groups[0].second), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(groups[1].first, "Claude Code");
    EXPECT_EQ(pidsOf(groups[1].second), (std::vector<std::int32_t>{2}));
}

TEST(LeftoverChoices, OnlyThePlannedAndQuietHelpersOfTheSameSessionsMayGo) {
    // Session 10 left a dev server (1) planned to stop, a quiet worker (2), a busy worker (3), a
    // leftover still counting down (4); session 20 left a quiet worker (5).
    const std::vector<SessionChild> found{
        child(1, "vite", 10, "Codex"),
        child(2, "esbuild", 10, "Codex", 0.1, 1, false),
        child(3, "esbuild", 10, "Codex", 0.1, 80, false),
        child(4, "node", 10, "Codex"),
        child(5, "esbuild", 20, "Codex", 0.1, 0, false),
    };
    struct Case {
        std::string name;
        std::vector<SessionChild> planned;
        double busy;
        std::set<std::int32_t> expected;
    };
    // With a mark of 5, helper 2 at 1 percent may go and helper 3 at 80 may not; at 90 both may.
    // Child 4 never appears, because it can be stopped by itself and was not planned. Child 5
    // comes in only when something of session 20 is planned. An empty plan names no session, so
    // nothing may go.
    const std::vector<Case> cases{
        {"planned and quiet helper", {found[0]}, 5, {1, 2}},
        {"a higher busy mark lets the worker go too", {found[0]}, 90, {1, 2, 3}},
        {"two sessions", {found[0], found[4]}, 5, {1, 2, 5}},
        {"nothing planned", {}, 5, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LeftoverChoices::mayGo(c.planned, found, c.busy), c.expected) << c.name;
}

TEST(LeftoverChoices, EachLeftoverIsSuggestedOnceWhileItStaysOne) {
    struct Case {
        std::string name;
        std::vector<std::int32_t> wouldStop;
        std::set<std::int32_t> before;
        std::vector<std::int32_t> fresh;
        std::set<std::int32_t> named;
    };
    // Fresh is what would stop now minus what was named before; named is exactly what would stop
    // now. With 2 present and 1 and 2 named before, 1 is forgotten, so it would be suggested again
    // if that id came back.
    const std::vector<Case> cases{
        {"new", {1, 2}, {}, {1, 2}, {1, 2}},
        {"already named", {1, 2}, {1}, {2}, {1, 2}},
        {"gone ones are forgotten", {2}, {1, 2}, {}, {2}},
        {"none", {}, {1}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<SessionChild> would;
        for (auto pid : c.wouldStop) would.push_back(child(pid, "node", 10, "Codex"));
        auto out = LeftoverChoices::suggest(would, c.before);
        EXPECT_EQ(pidsOf(out.fresh), c.fresh) << c.name;
        EXPECT_EQ(out.named, c.named) << c.name;
    }
}

}  // namespace
