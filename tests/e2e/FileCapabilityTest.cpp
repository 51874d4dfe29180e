// The README's setcap step, followed: a copy of the binary given cap_sys_nice by `setcap`, run as
// a user who is not root (for root, a file capability does not make secure-execution mode). In
// that mode the bus library's own look-up sees no environment, yet the helper keeps its tray, its
// notifications and its hot key. Runs only as root with setcap, setpriv, the "nobody" user,
// dbus-daemon and Xvfb; skips otherwise.
#include <elf.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "FakeTrayWatcher.hpp"
#include "HelperProcess.hpp"
#include "PrivateBus.hpp"
#include "QuietConfig.hpp"
#include "TempHome.hpp"
#include "VirtualDisplay.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// The process's auxiliary vector entry of that type; none when it cannot be read.
std::optional<std::uint64_t> auxv(pid_t pid, std::uint64_t type) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/auxv", std::ios::binary);
    std::uint64_t pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof(pair))) {
        if (pair[0] == AT_NULL) break;
        if (pair[0] == type) return pair[1];
    }
    return std::nullopt;
}

// The effective capability bits of a process.
std::uint64_t effectiveCaps(pid_t pid) {
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("CapEff:");
    if (at == std::string::npos) return 0;
    return std::stoull(status.substr(at + 7), nullptr, 16);
}

}  // namespace

TEST(DesktopFileCapability, TheHelperWithTheCapabilityKeepsItsTrayNotificationsAndHotKey) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody || !installed("/usr/sbin/setcap") || !installed("/usr/bin/setpriv") ||
        !installed("/usr/bin/Xvfb"))
        GTEST_SKIP() << "needs root, setcap, setpriv, Xvfb and the nobody user";
    const uid_t user = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    // The copy, given the capability as the README says.
    const std::string copy = top / "tolvar";
    ASSERT_EQ(sh("cp '" + std::string(TOLVAR_BINARY) + "' '" + copy + "' && chmod 0755 '" + copy + "'"), 0);
    if (sh("/usr/sbin/setcap cap_sys_nice=ep '" + copy + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "this file system takes no file capabilities";

    const std::string busFolder = top / "bus";
    ASSERT_EQ(::mkdir(busFolder.c_str(), 0755), 0);
    PrivateBus bus(busFolder, {.socket = {}, .anyUser = true});
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    VirtualDisplay screen(top.path());
    ASSERT_FALSE(screen.display().empty());
    FakeTrayWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.ready());
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.ready());

    // The helper's home, the user's own; an urgent alert at once (the disk below a floor above
    // what it has) shows that notifications reach the server.
    const std::string home = top / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    Config c = quietConfig();
    c.alerts.notifications = true;
    c.alerts.diskFloorGB = 1'000'000;
    ASSERT_TRUE(c.save(home + "/config.json").ok());
    ASSERT_EQ(sh("chown -R " + std::to_string(user) + ":" + std::to_string(group) + " '" + home + "'"), 0);

    HelperProcess helper(home,
                         {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                          {"XDG_RUNTIME_DIR", ChildProcess::unset},
                          {"DISPLAY", screen.display()},
                          {"WAYLAND_DISPLAY", ""},
                          {"XDG_SESSION_TYPE", "x11"},
                          {"TOLVAR_NO_MENU", ChildProcess::unset}},
                         {"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(group),
                          "--clear-groups", "--", copy});
    ASSERT_TRUE(helper.started());
    // The mode that hid the bus: secure execution, with the capability in effect.
    EXPECT_EQ(auxv(helper.pid(), AT_SECURE), std::optional<std::uint64_t>(1));
    EXPECT_NE(effectiveCaps(helper.pid()) & (1ull << 23), 0u) << "cap_sys_nice is not in effect";

    ASSERT_TRUE(waitFor([&] { return !watcher.registered().empty(); }, 30)) << helper.events();
    std::optional<FakeTrayWatcher::Entry> menu;
    ASSERT_TRUE(waitFor(
        [&] {
            menu = watcher.layout();
            return menu && menu->find("Free Memory Now");
        },
        30));
    // The hot key was taken on the display, so the menu names it.
    ASSERT_TRUE(menu->after("Free Memory Now"));
    EXPECT_NE(menu->after("Free Memory Now")->label().find("Ctrl+Alt+Super+F works anywhere"), std::string::npos)
        << menu->after("Free Memory Now")->label();
    ASSERT_TRUE(waitFor([&] { return !server.calls().empty(); }, 60)) << helper.events();
    EXPECT_EQ(server.calls()[0].urgency, 2);
    EXPECT_FALSE(helper.logged("The tray is missing")) << helper.events();
    EXPECT_FALSE(helper.logged("no session bus")) << helper.events();
    EXPECT_FALSE(helper.logged("does not free memory here")) << helper.events();
    EXPECT_FALSE(helper.logged("CAP_SYS_NICE")) << helper.events();
}
