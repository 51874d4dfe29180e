// The real helper on a desktop of the test's own: a private session bus with a fake notification
// server, and an Xvfb display for the global hot key. Skips when dbus-daemon, Xvfb or xdotool are
// not installed (scripts/setup installs them).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "FakeTrayWatcher.hpp"
#include "HelperProcess.hpp"
#include "PrivateBus.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "VirtualDisplay.hpp"

// Last: Xlib's macros must not reach the project's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace tolvar;
using namespace tolvar::test;

namespace {

bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

class DesktopSession : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<PrivateBus> bus;

    void SetUp() override {
        bus = std::make_unique<PrivateBus>(home.path());
        if (bus->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    }

    void writeConfig(bool notifications) {
        Config c = quietConfig();
        c.alerts.notifications = notifications;
        ASSERT_TRUE(c.save(home.path() + "/config.json").ok());
    }

    // The helper with its menu (and so its hot key) on the bus and the display.
    std::map<std::string, std::string> withMenu(const std::string& display) const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                {"DISPLAY", display},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_SESSION_TYPE", "x11"},
                {"TOLVAR_NO_MENU", ChildProcess::unset}};
    }

    // xdotool's exit status, pressing the keys on the display.
    int press(const std::string& display, const std::string& keys) {
        ChildProcess tool({"/usr/bin/xdotool", "key", keys}, {{"DISPLAY", display}});
        return tool.waitExit(20).value_or(-1);
    }
};

}  // namespace

TEST_F(DesktopSession, TheHotKeyFreesMemoryAndPostsTheSummaryWhateverTheNotificationSetting) {
    if (!installed("/usr/bin/Xvfb") || !installed("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    VirtualDisplay screen(home.path());
    ASSERT_FALSE(screen.display().empty());
    FakeNotificationServer server(bus->address());
    ASSERT_TRUE(server.ready());
    writeConfig(false);
    HelperProcess helper(home.path(), withMenu(screen.display()));
    ASSERT_TRUE(helper.started());
    EXPECT_FALSE(helper.logged("does not free memory here"));

    ASSERT_EQ(press(screen.display(), "ctrl+alt+super+f"), 0);
    ASSERT_TRUE(waitFor([&] { return helper.count("Memory pressure is") == 1; }, 30)) << helper.events();
    ASSERT_TRUE(waitFor([&] { return server.calls().size() == 1; }, 30));
    auto call = server.calls()[0];
    EXPECT_EQ(call.summary, "Tolvar");
    EXPECT_NE(call.body.find("Memory pressure is"), std::string::npos);
    EXPECT_EQ(call.urgency, 1);

    // Another key alone does nothing.
    ASSERT_EQ(press(screen.display(), "ctrl+alt+f"), 0);
    ASSERT_EQ(press(screen.display(), "ctrl+alt+super+f"), 0);
    ASSERT_TRUE(waitFor([&] { return server.calls().size() == 2; }, 30));
    EXPECT_EQ(helper.count("Memory pressure is"), 2u);
}

TEST_F(DesktopSession, WithoutADisplayThereIsNoHotKeyAndOneEventSaysSo) {
    writeConfig(true);
    HelperProcess helper(home.path(), withMenu(""));
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor([&] { return helper.logged("does not free memory here"); }, 20));
    EXPECT_EQ(helper.count("Ctrl+Alt+Super+F does not free memory here: there is no X11 display"), 1u);
}

// The hot key comes with the menu: without the menu no key is taken from the desktop.
TEST_F(DesktopSession, WithoutTheMenuTheHotKeyIsNotTaken) {
    if (!installed("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb missing";
    VirtualDisplay screen(home.path());
    ASSERT_FALSE(screen.display().empty());
    writeConfig(false);
    auto env = withMenu(screen.display());
    env["TOLVAR_NO_MENU"] = "";  // present, even empty
    HelperProcess helper(home.path(), env);
    ASSERT_TRUE(helper.started());
    // The key is free: another client can take it.
    Display* other = XOpenDisplay(screen.display().c_str());
    ASSERT_TRUE(other);
    static bool refused = false;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(other, XKeysymToKeycode(other, XK_f), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    XCloseDisplay(other);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(helper.logged("does not free memory here"));
}

// A key another program holds at start is taken at a reading once that program lets it go: the
// log says so once, the menu names the key from then on, and the key frees memory.
TEST_F(DesktopSession, AHotKeyAnotherProgramHeldIsTakenOnceFreeAndTheMenuNamesIt) {
    if (!installed("/usr/bin/Xvfb") || !installed("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    VirtualDisplay screen(home.path());
    ASSERT_FALSE(screen.display().empty());
    Display* other = XOpenDisplay(screen.display().c_str());
    ASSERT_TRUE(other);
    const unsigned mask = ControlMask | Mod1Mask | Mod4Mask;
    XGrabKey(other, XKeysymToKeycode(other, XK_f), mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    FakeTrayWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.ready());
    writeConfig(false);
    HelperProcess helper(home.path(), withMenu(screen.display()));
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor([&] { return helper.logged("does not free memory here"); }, 30)) << helper.events();
    EXPECT_EQ(helper.count("Ctrl+Alt+Super+F does not free memory here: another program already uses "
                           "Ctrl+Alt+Super+F"),
              1u);
    auto freeWords = [&] {
        auto menu = watcher.layout();
        const FakeTrayWatcher::Entry* words = menu ? menu->after("Free Memory Now") : nullptr;
        return words ? words->label() : std::string();
    };
    ASSERT_TRUE(waitFor([&] { return !freeWords().empty(); }, 30));
    EXPECT_EQ(freeWords().find("Ctrl+Alt+Super+F"), std::string::npos) << freeWords();

    XUngrabKey(other, XKeysymToKeycode(other, XK_f), mask, DefaultRootWindow(other));
    XCloseDisplay(other);
    ASSERT_TRUE(waitWatching(
        home.path(), [&] { return freeWords().find("Ctrl+Alt+Super+F works anywhere") != std::string::npos; }, 60))
        << helper.events();
    // The menu's words and the event come from the same reading, but the log is written after.
    const std::string retaken = "Ctrl+Alt+Super+F frees memory now: the program that held it let it go";
    EXPECT_TRUE(waitFor([&] { return helper.logged(retaken); }, 20)) << helper.events();
    EXPECT_EQ(helper.count(retaken), 1u) << helper.events();
    ASSERT_EQ(press(screen.display(), "ctrl+alt+super+f"), 0);
    EXPECT_TRUE(waitFor([&] { return helper.logged("Memory pressure is"); }, 30)) << helper.events();
}

// Losing the display ends only the X side: the helper lives on with one event that says so, a
// request that needs the display is answered, and SIGTERM still ends it in order.
TEST_F(DesktopSession, LosingTheDisplayEndsOnlyTheXSide) {
    if (!installed("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb missing";
    VirtualDisplay screen(home.path());
    ASSERT_FALSE(screen.display().empty());
    writeConfig(false);
    HelperProcess helper(home.path(), withMenu(screen.display()));
    ASSERT_TRUE(helper.started());
    EXPECT_FALSE(helper.logged("does not free memory here"));

    screen.kill();
    ASSERT_TRUE(waitFor([&] { return helper.logged("The X11 display is gone"); }, 20)) << helper.events();
    // Nothing ends it afterwards: there is no clock of the helper's to wait on here, only time.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(kill(helper.pid(), 0), 0);
    EXPECT_EQ(helper.count("The X11 display is gone, so Ctrl+Alt+Super+F and the window in front are off. Tolvar "
                           "keeps running and looks for the display again every minute"),
              1u);

    helper.ask("showwindow.4242-7");
    ASSERT_TRUE(waitFor([&] { return helper.logged("Couldn't bring that window forward"); }, 20)) << helper.events();
    EXPECT_EQ(helper.count("Couldn't bring that window forward (asked from a test): the X11 display is gone. Tolvar "
                           "looks for it again every minute"),
              1u);
    EXPECT_EQ(helper.end(SIGTERM), 0);
    EXPECT_TRUE(helper.logged("Tolvar stopping"));
}

TEST_F(DesktopSession, AFreeRequestWithoutANotificationServiceIsInTheLogAlone) {
    writeConfig(true);
    HelperProcess helper(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"DISPLAY", ""}});
    ASSERT_TRUE(helper.started());
    helper.ask("freenow");
    ASSERT_TRUE(waitFor([&] { return helper.logged("Memory pressure is"); }, 30)) << helper.events();
}

// An urgent alert (the disk below its floor, set above what this disk has free) is one line of
// the log and one critical notification, with the urgent window on as well, drawn red.
TEST_F(DesktopSession, AnUrgentAlertIsOneLineAndOneCriticalNotification) {
    FakeNotificationServer server(bus->address());
    ASSERT_TRUE(server.ready());
    Config c = quietConfig();
    c.alerts.notifications = true;
    c.alerts.urgentWindow = true;
    c.alerts.diskFloorGB = 1'000'000;
    ASSERT_TRUE(c.save(home.path() + "/config.json").ok());
    HelperProcess helper(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"DISPLAY", ""}});
    ASSERT_TRUE(helper.started());
    const std::string words = "Databases, Docker, builds and swap fail when it runs out";
    auto critical = [&] {
        std::vector<FakeNotificationServer::Call> found;
        for (const auto& call : server.calls())
            if (call.urgency == 2) found.push_back(call);
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return helper.logged(words) && !critical().empty(); }, 60)) << helper.events();
    // Two more rounds: nothing comes after it.
    // (Read as JSON: Xlib's macros hide the status record's name in this file.)
    ASSERT_TRUE(waitWatching(
        home.path(),
        [&] {
            auto status = nlohmann::json::parse(slurp(home.path() + "/status.json"), nullptr, false);
            return status.is_object() && status.value("wakeups", 0) >= 3;
        },
        60));
    EXPECT_EQ(helper.count(words), 1u) << helper.events();
    EXPECT_FALSE(helper.logged("[info] Tolvar: Only ")) << helper.events();
    ASSERT_EQ(critical().size(), 1u);
    EXPECT_NE(critical()[0].body.find(words), std::string::npos);
    // The first alert after a start carries the icon of what it reports, not the all-good one.
    EXPECT_EQ(critical()[0].icon, "dialog-error");
}
