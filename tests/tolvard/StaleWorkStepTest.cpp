#include <gtest/gtest.h>

#include <set>

#include "HelperInProcess.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// Pids far above any the machine hands out.
constexpr pid_t appPid = 4'190'401;
constexpr pid_t terminalAgentPid = 4'190'402;  // a coding session started from the app's terminal
constexpr pid_t agentChildPid = 4'190'403;
constexpr pid_t finderPid = 4'190'404;

class StaleWorkStep : public HelperInProcess {};

}  // namespace

// No desktop session tells which app is in front here: apps are never judged unused, however long
// they have been seen.
TEST_F(StaleWorkStep, SessionsIdleForHoursAreListedAndNoAppWithoutAFrontSource) {
    FakeProcess app = proc("Slack", 1.0);
    app.path = "/Applications/Slack.app/Contents/MacOS/Slack";
    processes->add(appPid, app);
    FakeProcess agent = proc("claude", 0.5);
    agent.path = "/home/me/.local/bin/claude";
    agent.parent = appPid;
    processes->add(terminalAgentPid, agent);
    FakeProcess tool = proc("node", 0.25);
    tool.parent = terminalAgentPid;
    processes->add(agentChildPid, tool);
    FakeProcess finder = proc("Finder", 2.0);
    finder.path = "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder";
    processes->add(finderPid, finder);
    round(0);
    EXPECT_TRUE(h().status().stale.empty());
    for (int i = 0; i < 5 * 60; ++i) round(60);
    std::map<std::string, StaleItem> items;
    for (const auto& item : h().status().stale) items[item.id] = item;
    ASSERT_TRUE(items.contains("session-" + std::to_string(terminalAgentPid)));
    const auto& session = items["session-" + std::to_string(terminalAgentPid)];
    EXPECT_DOUBLE_EQ(session.gb, 0.75) << "the session and what it started";
    EXPECT_EQ(session.idleSeconds, 5 * 3600);
    EXPECT_FALSE(items.contains("app-" + std::to_string(appPid))) << "in use, for all the helper can tell";
    EXPECT_FALSE(items.contains("app-" + std::to_string(finderPid)));
}

// With a desktop telling the window in front: an app kept in front for hours without a window
// switch is in use; one never brought to the front is left open and unused.
TEST_F(StaleWorkStep, AnAppKeptInFrontForHoursIsInUseAndOneNeverInFrontIsNot) {
    constexpr pid_t otherPid = 4'190'405;
    FakeProcess app = proc("Slack", 1.0);
    app.path = "/Applications/Slack.app/Contents/MacOS/Slack";
    processes->add(appPid, app);
    FakeProcess other = proc("Zed", 1.0);
    other.path = "/Applications/Zed.app/Contents/MacOS/zed";
    processes->add(otherPid, other);
    round(0);
    h().noteFrontWindow(appPid, 77, "general — Slack");
    for (int i = 0; i < 5 * 60; ++i) round(60);
    std::set<std::string> ids;
    for (const auto& item : h().status().stale) ids.insert(item.id);
    EXPECT_FALSE(ids.contains("app-" + std::to_string(appPid))) << "in front all along";
    EXPECT_TRUE(ids.contains("app-" + std::to_string(otherPid)));

    // The display went away: nothing tells what is in front, so no app is judged unused.
    h().noteDisplay(false, "The X11 display is gone");
    for (int i = 0; i < 2; ++i) round(60);
    EXPECT_TRUE(h().status().stale.empty());
}
