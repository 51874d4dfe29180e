// The real helper on a desktop of the test's own: a private session bus with a fake notification
// server, and an Xvfb display for the global hot key. Skips when dbus-daemon, Xvfb or xdotool are
// not installed (scripts/setup installs them).
#include <gtest/gtest.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "HelperProcess.hpp"
#include "PrivateBus.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "VirtualDisplay.hpp"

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
    HelperProcess helper(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                       {"DISPLAY", screen.display()},
                                       {"WAYLAND_DISPLAY", ""},
                                       {"XDG_SESSION_TYPE", "x11"}});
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
    HelperProcess helper(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"DISPLAY", ""}});
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitFor([&] { return helper.logged("does not free memory here"); }, 20));
    EXPECT_EQ(helper.count("Ctrl+Alt+Super+F does not free memory here: there is no X11 display"), 1u);
}

TEST_F(DesktopSession, AFreeRequestWithoutANotificationServiceIsInTheLogAlone) {
    writeConfig(true);
    HelperProcess helper(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"DISPLAY", ""}});
    ASSERT_TRUE(helper.started());
    helper.ask("freenow");
    ASSERT_TRUE(waitFor([&] { return helper.logged("Memory pressure is"); }, 30)) << helper.events();
}
