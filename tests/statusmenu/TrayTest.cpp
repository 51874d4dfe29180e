// The tray on a session bus of the test's own, read and pressed by a fake panel the way a panel
// does (GetLayout, AboutToShow, Event), with the status menu behind it: every submenu of every
// shape of the menu opens, its choices answer, and entries keep their ids through rebuilds.
#include <gtest/gtest.h>

#include <mutex>

#include "FakeTrayWatcher.hpp"
#include "PrivateBus.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "desktop/SessionBus.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "statusmenu/Alerts.hpp"
#include "statusmenu/StatusMenu.hpp"
#include "statusmenu/Tray.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Entry = FakeTrayWatcher::Entry;
using State = ServiceStatus::State;

namespace {

// Constant, so times derived from it stay exact, and the tray's thread can read it without a lock.
const Date now{1'800'000'000};

// Records every question and answers "Cancel".
struct CancellingAlerts : Alerts {
    std::vector<Confirmation> asked;
    void confirm(const Confirmation& q, std::function<void(bool)> answer) override {
        asked.push_back(q);
        answer(false);
    }
};

// The id doubles as the name, so tests can look for a service's menu entry by its id.
Config withServices(const std::vector<std::string>& ids) {
    Config config;
    for (const auto& id : ids) config.services.push_back(Service(id, id));
    return config;
}

// Made to be shown with withServices() over the same ids: one gives the state, the other the
// configured services.
Status running(const std::vector<std::string>& ids) {
    Status s(now);
    s.system.memoryTotalGB = 16;
    for (const auto& id : ids) {
        ServiceStatus service(id, id);
        service.state = State::running;
        s.services.push_back(service);
    }
    return s;
}

// Due 600 s ahead, which the submenu's label must give as "in 10 min". The id is what comes back
// in the keepRunning command.
HeadsUp::Pending headsUp() {
    HeadsUp::Pending p;
    p.id = "device:androidEmulator";
    p.what = "the Android emulator";
    p.why = "it looks unused";
    p.verb = "Shut down";
    p.due = now + 600;
    return p;
}

// Looks one level down only and needs the exact label. The pointer leads into the parent's tree,
// so the layout it came from must be kept.
const Entry* child(const Entry& parent, const std::string& label) {
    for (const auto& c : parent.children)
        if (c.label() == label) return &c;
    return nullptr;
}

// Two threads meet here: the menu and its callbacks run on `queue`, the test plays the panel on
// its own. The recorded lists are therefore read and changed through queue.sync, and bus, tray and
// menu are made and destroyed there too.
class TrayOnBus : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<PrivateBus> daemon;
    // Must be in place before SessionBus::open, so that the tray joins the test's own bus and not
    // the desktop's.
    std::unique_ptr<ScopedEnv> address;
    std::unique_ptr<FakeTrayWatcher> watcher;
    // The tray's own thread answers the panel while the test waits on its calls.
    SerialQueue queue{"test.tray"};
    // Bus, tray and menu each rely on the one before, so they are made in this order and released
    // in reverse.
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<StatusMenu> menu;
    CancellingAlerts alerts;
    std::vector<Command> sent;
    std::vector<std::int32_t> quit;
    std::vector<RunningApps::App> apps;

    void SetUp() override {
        daemon = std::make_unique<PrivateBus>(home.path());
        // Without a daemon there is no bus to test on, so the test is skipped, not failed.
        // TearDown still runs after a skip, with its pointers still null.
        if (daemon->address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
        address = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", daemon->address());
        watcher = std::make_unique<FakeTrayWatcher>(daemon->address());
        ASSERT_TRUE(watcher->ready());
        std::string why;
        queue.sync([&] {
            bus = SessionBus::open(queue, &why);
            // Leaves the lambda alone; the failure is reported by the assertion after the sync,
            // because an ASSERT in here would not end SetUp.
            if (!bus) return;
            tray = std::make_unique<Tray>(*bus);
            // hotKeyHeld is left unset, and the shortcut test below still expects Free Memory Now
            // to carry its key.
            StatusMenu::World world;
            world.clock = [] { return now; };
            world.send = [this](const Command& c) { sent.push_back(c); };
            world.apps = [this] { return apps; };
            world.alive = [](const RunningApps::App&) { return true; };
            world.forceQuit = [this](const RunningApps::App& app, bool) { quit.push_back(app.pid); };
            world.open = [](const std::string&) {};
            world.alerts = &alerts;
            menu = std::make_unique<StatusMenu>(std::move(world), *tray);
            // The handlers use `menu`, so they are set once it exists and before start() brings
            // the tray before a panel.
            tray->opened = [this] { menu->opened(); };
            tray->closed = [this] { menu->closed(); };
            tray->chosen = [this](const MenuItem& item) { menu->choose(item); };
            tray->start();
        });
        ASSERT_TRUE(bus) << why;
        // Registration reaches the watcher over the bus in its own time; a test that asked for the
        // layout earlier could find no tray yet.
        ASSERT_TRUE(waitFor([&] { return !watcher->registered().empty(); }, 20));
    }

    void TearDown() override {
        // Done on the queue, so no panel call is being answered there while its objects go. The
        // menu goes first because it draws on the tray.
        queue.sync([&] {
            menu.reset();
            tray.reset();
            bus.reset();
        });
    }

    // Returns once the update has run, so a layout read afterwards belongs to the new menu.
    void show(const Status& status, const Config& config) {
        queue.sync([&] { menu->update(status, config); });
    }
    // A copy made on the queue, so the test never reads the list while a choice is adding to it.
    std::vector<Command> sentNow() {
        return queue.sync([&] { return sent; });
    }

    // Opens every submenu of the menu as a panel does, depth first, and closes each again;
    // gives the labels of the submenus that opened.
    std::vector<std::string> openEverySubmenu(const Entry& root) {
        std::vector<std::string> openedOnes;
        for (const Entry* e : root.all()) {
            if (e->children.empty()) {
                // The reverse must hold too: an entry with nothing below it must not promise a
                // submenu, or a panel would open an empty one.
                EXPECT_FALSE(e->opensSubmenu()) << e->label();
                continue;
            }
            EXPECT_TRUE(e->enabled()) << e->label();
            EXPECT_TRUE(e->opensSubmenu()) << e->label();
            auto shown = watcher->openSubmenu(*e);
            if (!shown) {
                // Recorded without stopping, so one run names each submenu that fails to open.
                ADD_FAILURE() << "did not open: " << e->label();
                continue;
            }
            // What opening returns must match the layout read before; an entry that changed on
            // opening would leave the panel with ids it no longer knows.
            EXPECT_EQ(shown->labels(), e->labels()) << e->label();
            // Pairs each opening with its closing. The tray passes both on to the menu, which
            // holds updates back while it is open, and the next shape needs its update shown.
            EXPECT_TRUE(watcher->event(e->id, "closed"));
            openedOnes.push_back(e->label());
        }
        return openedOnes;
    }

    // Opens the submenus down to the entry as a panel does, then clicks it.
    bool press(const std::vector<std::string>& path) {
        // Read afresh for each press, since the choice before may have changed the labels. This
        // local hides the fixture's `menu`.
        auto menu = watcher->layout();
        if (!menu) return false;
        const Entry* at = &*menu;
        for (size_t i = 0; i < path.size(); ++i) {
            at = child(*at, path[i]);
            if (!at) return false;
            // The last step is clicked, not opened. For {"web", "Restart"} the first round finds
            // and opens web, the second finds Restart and stops here.
            if (i + 1 == path.size()) break;
            if (!watcher->openSubmenu(*at)) return false;
        }
        // A disabled entry gives false without a click, as a panel would not let it be chosen.
        return at->enabled() && watcher->click(at->id);
    }
};

}  // namespace

TEST_F(TrayOnBus, EverySubmenuOfEveryShapeOpensAndItsChoicesAnswer) {
    // `submenus` lists the expected labels in depth-first order, each as the beginning of the real
    // one.
    struct Shape {
        const char* name;
        Status status;
        Config config;
        std::vector<RunningApps::App> apps;
        std::vector<std::string> submenus;
    };
    Status paused = running({});
    paused.pausedUntil = now + 1800;
    Status busy = running({"web", "api"});
    busy.headsUp = std::vector<HeadsUp::Pending>{headsUp()};
    // Five services are gathered under "Other services", where the two of `busy` each stand in the
    // menu itself.
    Status five = running({"a", "b", "c", "d", "e"});
    Config away;
    // Three days ahead. The label goes on with a date, so the shape below gives just its
    // beginning, "Away Until ".
    away.agents.awayUntil = now.seconds + 3 * 86'400;
    std::vector<RunningApps::App> editor = {{4242, 7, "Editor", "org.example.Editor", "/opt/editor", true}};
    std::vector<Shape> shapes = {
        {"fresh", running({}), Config{}, {}, {"Force Quit an App", "Pause Automatic Actions"}},
        {"paused", paused, Config{}, {}, {"Force Quit an App", "Automatic Actions Paused"}},
        {"away", running({}), away, {}, {"Force Quit an App", "Pause Automatic Actions", "Away Until "}},
        {"services, a heads-up and an app",
         busy,
         withServices({"web", "api"}),
         editor,
         {"Shutting down the Android emulator in 10 min", "web", "api", "Force Quit an App",
          "Pause Automatic Actions"}},
        {"grouped services",
         five,
         withServices({"a", "b", "c", "d", "e"}),
         {},
         {"Other services", "a", "b", "c", "d", "e", "Force Quit an App", "Pause Automatic Actions"}},
    };
    for (auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Set before show(), because the menu reads the running apps while it rebuilds.
        queue.sync([&] { apps = shape.apps; });
        show(shape.status, shape.config);
        auto layout = watcher->layout();
        ASSERT_TRUE(layout);
        auto openedOnes = openEverySubmenu(*layout);
        // Compared before the loop, which would otherwise read past the end of shape.submenus when
        // too many opened.
        ASSERT_EQ(openedOnes.size(), shape.submenus.size()) << ::testing::PrintToString(openedOnes);
        for (size_t i = 0; i < openedOnes.size(); ++i)
            EXPECT_EQ(openedOnes[i].substr(0, shape.submenus[i].size()), shape.submenus[i]);
    }

    // The busy menu's choices, each reached through its submenu.
    queue.sync([&] { apps = editor; });
    show(busy, withServices({"web", "api"}));
    ASSERT_TRUE(press({"web", "Restart"}));
    ASSERT_TRUE(press({"Shutting down the Android emulator in 10 min", "Keep It Running"}));
    ASSERT_TRUE(press({"Force Quit an App", "Editor…"}));
    // Two commands for three presses: a force quit is never a command, and this one was cancelled
    // at its question.
    EXPECT_EQ(sentNow(),
              (std::vector<Command>{Command::restart("web"), Command::keepRunning("device:androidEmulator")}));
    queue.sync([&] {
        ASSERT_EQ(alerts.asked.size(), 1u);
        EXPECT_EQ(alerts.asked[0].button, "Force Quit");
        EXPECT_TRUE(quit.empty());  // the question was cancelled
    });

    ASSERT_TRUE(press({"Pause Automatic Actions", "For 1 Hour"}));
    EXPECT_EQ(sentNow().back(), Command::pause(60));
    // The menu shows the pause at once: its submenu opens and resumes.
    ASSERT_TRUE(press({"Automatic Actions Paused", "Resume Now"}));
    EXPECT_EQ(sentNow().back(), Command::plain(Command::Kind::resume));
}

TEST_F(TrayOnBus, AServiceAddedKeepsEveryOtherEntrysIdAndLabel) {
    show(running({"web", "db"}), withServices({"web", "db"}));
    // Filled by layout() with the menu's revision, which must grow when the menu changes and stay
    // put when it doesn't.
    std::uint32_t before = 0, after = 0;
    auto first = watcher->layout(0, &before);
    ASSERT_TRUE(first);
    show(running({"web", "api", "db"}), withServices({"web", "api", "db"}));
    auto second = watcher->layout(0, &after);
    ASSERT_TRUE(second);
    EXPECT_GT(after, before);
    // One LayoutUpdated for each of the two menus.
    EXPECT_TRUE(waitFor([&] { return watcher->layoutUpdates() == 2; }, 20)) << watcher->layoutUpdates();

    std::map<std::int32_t, std::string> shown;
    for (const Entry* e : second->all()) shown[e->id] = e->separator() ? "---" : e->label();
    // "db" is the case that matters: "api" now stands before it, so ids given out by position
    // would shift and a click on the old id would hit another entry.
    for (const Entry* e : first->all()) {
        auto found = shown.find(e->id);
        ASSERT_NE(found, shown.end()) << e->label();
        EXPECT_EQ(found->second, e->separator() ? "---" : e->label()) << e->id;
    }
    EXPECT_EQ(second->all().size(), first->all().size() + 6);  // a row, its line and its submenu of 4
    // The same menu again sends nothing: the next change is the third signal, and the last.
    show(running({"web", "api", "db"}), withServices({"web", "api", "db"}));
    // `before` is used again, now for the revision after the repeated menu.
    EXPECT_TRUE(watcher->layout(0, &before));
    EXPECT_EQ(before, after);
    show(running({"web", "db"}), withServices({"web", "db"}));
    EXPECT_TRUE(waitFor([&] { return watcher->layoutUpdates() >= 3; }, 20));
    // The wait above ends at the third signal and would miss a fourth. This lets work already
    // queued finish before the exact count is checked.
    queue.sync([] {});
    EXPECT_EQ(watcher->layoutUpdates(), 3);
}

TEST_F(TrayOnBus, OnlyTheHotKeyHasAShortcutAndTheWayInHasAccessLetters) {
    auto layout = watcher->layout();
    ASSERT_TRUE(layout);
    // Labels are compared as sent, where an underscore marks the next letter as the access letter;
    // the plain text must therefore not be found.
    EXPECT_TRUE(layout->find("_Open Tolvar"));
    EXPECT_TRUE(layout->find("_Settings…"));
    EXPECT_FALSE(layout->find("Open Tolvar"));
    ASSERT_TRUE(layout->find("Free Memory Now"));
    EXPECT_TRUE(layout->find("Free Memory Now")->hasShortcut);
    for (const Entry* e : layout->all()) {
        if (e->label() != "Free Memory Now") {
            EXPECT_FALSE(e->hasShortcut) << e->label();
        }
    }
    // A name's own underscore is not an access letter.
    show(running({"my_db"}), withServices({"my_db"}));
    layout = watcher->layout();
    ASSERT_TRUE(layout);
    // Doubled, the underscore is drawn as one; sent single, it would vanish and make "d" an access
    // letter.
    EXPECT_TRUE(layout->find("my__db"));
}

TEST_F(TrayOnBus, TheStateIconIsDrawnAtEverySizeForEachState) {
    const std::vector<std::pair<int, int>> sizes = {{16, 16}, {22, 22}, {32, 32}, {48, 48}};
    // The drawings go over the bus themselves, smallest first, so the panel can pick the size that
    // fits.
    EXPECT_EQ(watcher->iconPixmaps(), sizes);
    EXPECT_EQ(watcher->iconName(), "");  // a theme's icon of that name would win over ours
    Status paused = running({});
    paused.pausedUntil = now + 600;
    show(paused, Config{});
    EXPECT_EQ(watcher->tooltip(), "Tolvar: all good, automatic actions paused");
    // The paused drawing is a different one and must come in the same four sizes.
    EXPECT_EQ(watcher->iconPixmaps(), sizes);
}
