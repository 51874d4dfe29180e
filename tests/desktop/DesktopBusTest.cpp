// The tray and the notifications through the loss of the session bus: the bus daemon of the
// test's own is ended, and a new one started later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "ChildProcess.hpp"
#include "FakeNotificationServer.hpp"
#include "FakeTrayWatcher.hpp"
#include "PrivateBus.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "desktop/DesktopBus.hpp"
#include "notifier/NotificationCenter.hpp"
#include "platform/dispatch/SerialQueue.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// Menus are told apart by title alone here, so the action is the same for each item.
MenuItem titled(const std::string& title) {
    MenuItem m;
    m.title = title;
    m.action = "openApp";
    return m;
}

}  // namespace

TEST(DesktopBus, LosingTheBusIsToldOnceAndTheMenuComesBackWithTheNextBus) {
    TempHome home;
    ASSERT_EQ(::mkdir((home.path() + "/first").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home.path() + "/second").c_str(), 0700), 0);
    // Bus and watcher are held by pointer so that the test can end them with reset() at a chosen
    // moment instead of at the end of the scope.
    auto first = std::make_unique<PrivateBus>(home.path() + "/first");
    if (first->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", first->address());
    auto watcher = std::make_unique<FakeTrayWatcher>(first->address());
    ASSERT_TRUE(watcher->ready());

    SerialQueue queue("test.desktop");
    std::mutex lock;
    std::vector<std::string> told;
    // The texts are pushed on the queue and read on the test's thread, so both sides take the
    // lock, and the reader gets a copy it can use after the lock is let go.
    auto toldNow = [&] {
        std::lock_guard guard(lock);
        return told;
    };
    std::unique_ptr<DesktopBus> desktop;
    bool connected = queue.sync([&] {
        // A short retry period stands in for the minute.
        desktop = std::make_unique<DesktopBus>(queue, true, 0.2);
        desktop->tell = [&](const std::string& text) {
            std::lock_guard guard(lock);
            told.push_back(text);
        };
        // Icon and items are given before connect(), so they have to be kept and handed over once
        // there is a bus.
        desktop->showIcon("emblem-default", "Tolvar: all good");
        desktop->showItems({titled("All good")});
        std::string why;
        return desktop->connect(&why);
    });
    ASSERT_TRUE(connected);
    ASSERT_TRUE(waitFor([&] { return !watcher->registered().empty(); }, 20));

    watcher.reset();
    first.reset();  // the daemon is ended
    // The loss is told once: retries that fail while no bus answers must add no text, which the
    // count of 2 at the end confirms.
    ASSERT_TRUE(waitFor([&] { return toldNow().size() == 1; }, 20));
    EXPECT_EQ(toldNow()[0],
              "The session bus is gone, so Tolvar's menu and notifications aren't shown. Tolvar tries to connect "
              "again once a minute");
    EXPECT_FALSE(queue.sync([&] { return desktop->connected(); }));
    // Meanwhile a notification is not shown, and the menu is still kept.
    std::optional<std::uint32_t> posted;
    // Without a bus the callback still comes, with id 0. The optional tells that 0 from a callback
    // that never came, and it is written and read on the queue, so it needs no lock.
    queue.sync([&] {
        desktop->center()->post(Notification{}, [&](std::uint32_t id) { posted = id; });
        // The title is changed while there is no bus, so finding it in the new panel proves that
        // the latest items are sent and not those from before the loss.
        desktop->showItems({titled("Needs a look")});
    });
    EXPECT_EQ(queue.sync([&] { return posted; }), std::optional<std::uint32_t>(0));

    // A new bus, as a new login session would have (set on the queue that reads it).
    auto second = std::make_unique<PrivateBus>(home.path() + "/second");
    ASSERT_FALSE(second->address().empty());
    // Panel and server are ready before the address changes, so the first retry that succeeds
    // finds both.
    FakeTrayWatcher panel(second->address());
    ASSERT_TRUE(panel.ready());
    FakeNotificationServer server(second->address());
    ASSERT_TRUE(server.ready());
    queue.sync([&] { ::setenv("DBUS_SESSION_BUS_ADDRESS", second->address().c_str(), 1); });
    ASSERT_TRUE(waitFor([&] { return toldNow().size() == 2; }, 20));
    EXPECT_EQ(toldNow()[1], "The session bus is back: Tolvar's menu and notifications are shown again");
    ASSERT_TRUE(waitFor([&] { return !panel.registered().empty(); }, 20));
    std::optional<FakeTrayWatcher::Entry> menu;
    // A missing layout, or one without the new title, means another try until the 20 seconds are
    // over.
    ASSERT_TRUE(waitFor(
        [&] {
            menu = panel.layout();
            return menu && menu->find("Needs a look");
        },
        20));
    EXPECT_EQ(panel.tooltip(), "Tolvar: all good");
    // One call in all is expected at the server: the notification posted without a bus was
    // answered with 0 and is not sent late.
    queue.sync([&] { desktop->center()->post(Notification{}, [&](std::uint32_t id) { posted = id; }); });
    ASSERT_TRUE(waitFor([&] { return server.calls().size() == 1; }, 20));
    EXPECT_EQ(toldNow().size(), 2u);
    queue.sync([&] { desktop.reset(); });
}

// Whether a panel shows the menu is heard as it changes: no watcher, a watcher that takes the
// item, and that watcher going away.
TEST(DesktopBus, WhetherAPanelShowsTheMenuIsHeardAsItChanges) {
    TempHome home;
    PrivateBus bus(home.path());
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    SerialQueue queue("test.desktop-tray");
    std::mutex lock;
    std::vector<bool> heard;
    auto heardNow = [&] {
        std::lock_guard guard(lock);
        return heard;
    };
    std::unique_ptr<DesktopBus> desktop;
    ASSERT_TRUE(queue.sync([&] {
        desktop = std::make_unique<DesktopBus>(queue, true);
        desktop->trayShown = [&](bool shown) {
            std::lock_guard guard(lock);
            heard.push_back(shown);
        };
        std::string why;
        return desktop->connect(&why);
    }));
    // With no watcher on the bus, false is heard without any change before it. The whole list is
    // compared, so a value told twice, such as {false, false}, would fail the wait as well.
    ASSERT_TRUE(waitFor([&] { return heardNow() == std::vector<bool>{false}; }, 20));

    auto watcher = std::make_unique<FakeTrayWatcher>(bus.address());
    ASSERT_TRUE(watcher->ready());
    ASSERT_TRUE(waitFor([&] { return heardNow() == std::vector<bool>{false, true}; }, 20));
    watcher.reset();
    const std::vector<bool> gone{false, true, false};
    ASSERT_TRUE(waitFor([&] { return heardNow() == gone; }, 20)) << ::testing::PrintToString(heardNow());
    queue.sync([&] { desktop.reset(); });
}
