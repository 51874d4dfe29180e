// The running apps: one per app from this user's processes, cached until the process set changes.
#include <gtest/gtest.h>

#include "apps/RunningApps.hpp"

using namespace tolvar;

namespace {

using Process = RunningApps::Process;

std::optional<DesktopApps::App> fixtureApps(std::string_view exe) {
    if (exe.starts_with("/opt/browser/"))
        return DesktopApps::App{"org.example.Browser", "Browser", "/opt/browser/browser", "/opt/browser"};
    if (exe == "/usr/bin/editor") return DesktopApps::App{"editor", "Editor", "/usr/bin/editor", ""};
    return std::nullopt;
}

}  // namespace

TEST(RunningApps, OneAppPerTopmostProcessWithItsChildrenInsideIt) {
    std::vector<Process> processes = {
        {300, 1, 10, "/opt/browser/browser"},
        {301, 300, 11, "/opt/browser/browser"},         // a renderer
        {302, 300, 11, "/opt/browser/chrome-sandbox"},  // a helper in the app's folder
        {310, 1, 12, "/usr/bin/editor"},
        {320, 310, 13, "/usr/bin/bash"},  // a shell the editor runs is no app
        {330, 1, 14, "/usr/bin/editor"},  // a second window's process of its own
    };
    auto apps = RunningApps::appsOf(processes, fixtureApps);
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0], (RunningApps::App{300, 10, "Browser", "org.example.Browser", "/opt/browser", true, "browser"}));
    EXPECT_EQ(apps[1], (RunningApps::App{310, 12, "Editor", "editor", "/usr/bin/editor", true, "editor"}));
    EXPECT_EQ(apps[2].pid, 330);
}

TEST(RunningApps, TheListIsReadAgainOnlyWhenTheProcessesChangeOrItIsOld) {
    std::vector<pid_t> pids = {300, 310};
    Date now{1'800'000'000};
    int looks = 0;
    RunningApps apps(RunningApps::Seams{
        [&] { return pids; },
        [&](pid_t pid) -> std::optional<Process> {
            ++looks;
            if (pid == 300) return Process{300, 1, 10, "/opt/browser/browser"};
            if (pid == 310) return Process{310, 1, 12, "/usr/bin/editor"};
            return std::nullopt;  // another user's, or gone
        },
        fixtureApps,
        [&] { return now; },
    });
    EXPECT_EQ(apps.all().size(), 2u);
    now = now + 10;
    EXPECT_EQ(apps.all().size(), 2u);
    EXPECT_EQ(apps.readings(), 1);
    // An app that quits (its process is gone) shows at once.
    pids = {300};
    EXPECT_EQ(apps.all().size(), 1u);
    EXPECT_EQ(apps.readings(), 2);
    // 300 s later the list is read again even with the same processes.
    now = now + 300;
    apps.all();
    EXPECT_EQ(apps.readings(), 3);
    apps.forget();
    apps.all();
    EXPECT_EQ(apps.readings(), 4);
    EXPECT_EQ(apps.regular().size(), 1u);
    // Only the new process is looked at; one of another user is left out.
    int before = looks;
    pids = {300, 999};
    EXPECT_EQ(apps.all().size(), 1u);
    EXPECT_EQ(looks, before + 1);
}
