#include <gtest/gtest.h>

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
