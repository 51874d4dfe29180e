// Finding the session bus the same way with or without a file capability: a binary given one runs
// in secure-execution mode, where the bus library's own look-up (secure_getenv) sees no
// environment at all, so the program reads the person's environment itself and hands the address
// to the library.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "FakeTrayWatcher.hpp"
#include "PrivateBus.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "desktop/DesktopBus.hpp"
#include "notifier/NotificationCenter.hpp"
#include "platform/SessionBusAddress.hpp"
#include "platform/dispatch/SerialQueue.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A Unix socket file at the path, as a bus daemon leaves it.
void makeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(at.sun_path));
    std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0) << path;
    ::close(fd);
}

void makeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// A look-up that reads only the given variables.
SessionBusLookup lookupOf(std::map<std::string, std::string> variables, uid_t user, const std::string& runUser) {
    SessionBusLookup lookup;
    lookup.variable = [variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
    lookup.user = user;
    lookup.runUser = runUser;
    return lookup;
}

}  // namespace

TEST(DesktopBusLookup, TheAddressComesFromTheEnvironmentElseTheRuntimeFolder) {
    TempDir dir;
    const uid_t me = ::getuid();
    const uid_t other = me + 1;
    makeFolder(dir / "runtime");
    makeSocket(dir / "runtime/bus");
    makeFolder(dir / "run time");
    makeSocket(dir / "run time/bus");
    makeFolder(dir / "empty");
    dir.write("plain/bus", "not a socket");
    makeFolder(dir / "run");
    makeFolder(dir / ("run/" + std::to_string(me)));
    makeSocket(dir / ("run/" + std::to_string(me) + "/bus"));
    // The socket in the other user's folder is this user's: not the other user's bus.
    makeFolder(dir / ("run/" + std::to_string(other)));
    makeSocket(dir / ("run/" + std::to_string(other) + "/bus"));
    const std::string run = dir / "run";
    const std::string noVariables = "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set, and ";
    const std::string noAddress = "DBUS_SESSION_BUS_ADDRESS is not set, and ";

    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        uid_t user;
        std::string address;  // empty: none found
        std::string why;
    } cases[] = {
        {"the address given",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus,guid=1"}},
         me,
         "unix:path=/x/bus,guid=1",
         ""},
        {"the address before the runtime folder",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/b"}, {"XDG_RUNTIME_DIR", dir / "runtime"}},
         me,
         "unix:abstract=/tmp/b",
         ""},
        {"only the local sockets of the address",
         {{"DBUS_SESSION_BUS_ADDRESS", "unixexec:path=/bin/sh,argv1=-c;tcp:host=h,port=1;unix:path=/x;;unix:path=/y"}},
         me,
         "unix:path=/x;unix:path=/y",
         ""},
        {"an address with no local socket",
         {{"DBUS_SESSION_BUS_ADDRESS", "unixexec:path=/bin/sh"}},
         me,
         "",
         "no session bus (DBUS_SESSION_BUS_ADDRESS names no local socket)"},
        {"an empty address counts as none",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", dir / "runtime"}},
         me,
         "unix:path=" + dir.path() + "/runtime/bus",
         ""},
        {"the runtime folder's bus",
         {{"XDG_RUNTIME_DIR", dir / "runtime"}},
         me,
         "unix:path=" + dir.path() + "/runtime/bus",
         ""},
        {"a runtime folder's path escaped",
         {{"XDG_RUNTIME_DIR", dir / "run time"}},
         me,
         "unix:path=" + dir.path() + "/run%20time/bus",
         ""},
        {"a runtime folder without a bus",
         {{"XDG_RUNTIME_DIR", dir / "empty"}},
         me,
         "",
         "no session bus (" + noAddress + dir.path() + "/empty/bus is missing)"},
        {"a runtime folder whose bus is no socket",
         {{"XDG_RUNTIME_DIR", dir / "plain"}},
         me,
         "",
         "no session bus (" + noAddress + dir.path() + "/plain/bus is not a bus socket of this user's)"},
        // The runtime folder named is the one: the user's default folder is not looked in instead.
        {"a runtime folder named is the only one", {{"XDG_RUNTIME_DIR", dir / "empty"}}, me, "", ""},
        {"the user's runtime folder when none is named",
         {},
         me,
         "unix:path=" + run + "/" + std::to_string(me) + "/bus",
         ""},
        {"another user's socket is not the user's bus",
         {},
         other,
         "",
         "no session bus (" + noVariables + run + "/" + std::to_string(other) +
             "/bus is not a bus socket of this user's)"},
    };
    for (const auto& c : cases) {
        std::string address, why;
        bool found = findSessionBus(lookupOf(c.variables, c.user, run), &address, &why);
        EXPECT_EQ(found, !c.address.empty()) << c.name << ": " << why;
        if (found) {
            EXPECT_EQ(address, c.address) << c.name;
        }
        if (!c.why.empty()) {
            EXPECT_EQ(why, c.why) << c.name;
        }
    }
}

// As in secure-execution mode: the bus library's own look-up finds no bus in this process's
// environment, and the tray and the notifications are there all the same, on the bus found by
// the address given and by the runtime folder named.
TEST(DesktopBusLookup, TheTrayAndNotificationsComeWhereTheBusLibrarySeesNoEnvironment) {
    TempHome home;
    for (bool byRuntimeFolder : {false, true}) {
        const std::string folder = home / (byRuntimeFolder ? "runtime" : "address");
        makeFolder(folder);
        PrivateBus bus(folder, {.socket = folder + "/bus", .anyUser = false});
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
        sd_bus* own = nullptr;
        EXPECT_LT(sd_bus_open_user(&own), 0) << "the bus library found a bus by itself";
        if (own) sd_bus_flush_close_unref(own);

        FakeTrayWatcher watcher(bus.address());
        ASSERT_TRUE(watcher.ready());
        FakeNotificationServer server(bus.address());
        ASSERT_TRUE(server.ready());
        SerialQueue queue("test.lookup");
        std::unique_ptr<DesktopBus> desktop;
        std::string why;
        bool connected = queue.sync([&] {
            desktop = std::make_unique<DesktopBus>(queue, true);
            desktop->lookup = lookupOf(
                byRuntimeFolder ? std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", folder}}
                                : std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                ::getuid(), home / "no-run");
            return desktop->connect(&why);
        });
        ASSERT_TRUE(connected) << why;
        EXPECT_TRUE(waitFor([&] { return !watcher.registered().empty(); }, 20)) << byRuntimeFolder;
        queue.sync([&] {
            Notification n;
            n.body = "posted";
            desktop->center()->post(n, nullptr);
        });
        EXPECT_TRUE(waitFor([&] { return server.calls().size() == 1; }, 20)) << byRuntimeFolder;
        queue.sync([&] { desktop.reset(); });
    }
}
