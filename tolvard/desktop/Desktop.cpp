#include "desktop/Desktop.hpp"

#include "apps/RunningApps.hpp"
#include "desktop/DesktopBus.hpp"
#include "desktop/DesktopOpen.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "hotkey/XDesktop.hpp"
#include "menu/UrgentWindow.hpp"
#include "notifier/Notifier.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "sampling/ProcessFacts.hpp"
#include "statusmenu/MenuProbe.hpp"
#include "statusmenu/NotificationAlerts.hpp"
#include "statusmenu/StatusMenu.hpp"

namespace tolvar {

Desktop::Desktop(MainQueue& main, std::shared_ptr<SerialQueue> brain, Helper& helper, bool withMenu)
    : main_(main), brain_(std::move(brain)), helper_(helper), withMenu_(withMenu) {}

Desktop::~Desktop() = default;

void Desktop::attach() {
    // Before the loop runs, so the hot key and the notifier are in place once the helper says it started.
    setUp();
    // The helper decides on the brain queue; what it shows goes to the main queue, in order.
    brain_->sync([this] {
        helper_.notify = [this](const std::string& text, bool sound, NoticeKind kind,
                                const std::optional<std::string>& headsUp) {
            main_.async([this, text, sound, kind, headsUp] { post(text, sound, kind, headsUp); });
        };
        helper_.withdrawHeadsUp = [this](const std::string& key) {
            main_.async([this, key] {
                if (notifier_) notifier_->withdrawHeadsUp(key);
            });
        };
        helper_.raiseWindow = [this](std::int32_t pid, std::uint64_t window) {
            main_.async([this, pid, window] { (void)x_->raise(pid, window); });
        };
        helper_.showUrgent = [this](const std::string& text) { main_.async([this, text] { urgent_->show(text); }); };
        // The hot key another program held is tried again at each reading, on the queue of the X side.
        if (withMenu_) helper_.afterTick = [this] { main_.async([this] { takeHotKeyAgain(); }); };
        if (menu_) {
            // The menu reads copies on the main thread; it never touches the helper.
            helper_.publish = [this](const Status& status, const Config& config) {
                main_.async([this, status, config] { menu_->update(status, config); });
            };
        }
    });
}

void Desktop::setUp() {
    bus_ = std::make_unique<DesktopBus>(main_, withMenu_);
    bus_->tell = [this](const std::string& text) { logInfo(text); };
    bus_->opened = [this] {
        if (menu_) menu_->opened();
    };
    bus_->closed = [this] {
        if (menu_) menu_->closed();
    };
    bus_->chosen = [this](const MenuItem& item) {
        if (menu_) menu_->choose(item);
    };
    bus_->trayMissing = [this](const std::string& why) { trayMissing(why); };
    bus_->trayShown = [this](bool shown) { brain_->async([this, shown] { helper_.noteTray(shown); }); };
    // Without a session bus the helper's events are all it tells.
    // Hooked before connecting: the bus may answer who owns the service while it is being set up.
    bus_->center()->serverProcess = [this](std::optional<std::int32_t> pid) { noteNotificationServer(pid); };
    notifier_ = std::make_unique<Notifier>(bus_->connect(&noBus_) ? bus_->center() : nullptr);
    notifier_->stateIcon = [this] { return bus_->iconName(); };
    notifier_->answered = [this](const std::string& key, bool keep) {
        brain_->async([this, key, keep] { helper_.answerHeadsUp(key, keep); });
    };

    XDesktop::Hooks hooks;
    // The hot key belongs to the menu: without the menu no key is taken from the desktop.
    if (withMenu_) hooks.pressed = [this] { brain_->async([this] { helper_.freeMemoryFromMenu(); }); };
    // Without X11 nothing tells which app is in front, and no window can be raised.
    hooks.changed = [this](std::int32_t pid, std::uint64_t window, const std::string& title) {
        brain_->async([this, pid, window, title] { helper_.noteFrontWindow(pid, window, title); });
    };
    hooks.display = [this](bool up, const std::string& text) {
        // The hot key goes and comes with the display, and the menu names it only while held.
        if (menu_) menu_->refresh();
        brain_->async([this, up, text] { helper_.noteDisplay(up, text); });
    };
    x_ = std::make_unique<XDesktop>(main_, std::move(hooks));
    x_->open();

    UrgentWindow::World panel;
    panel.workArea = [this] { return x_->workArea(); };
    panel.screen = [this] { return x_->screen(); };
    // The one critical notification stands for the panel, and is what a screen reader reads: the
    // helper has logged the alert already, so nothing more goes to the log.

    panel.notify = [this](const std::string& message) { post(message, false, NoticeKind::urgent, std::nullopt); };
    panel.openApp = [this] { open(Paths::home()); };
    urgent_ = std::make_unique<UrgentWindow>(std::move(panel));
    // "Open Tolvar" on a notification: the panel hides, the helper's folder opens.
    notifier_->openApp = [this] { urgent_->openApp(); };
    notifier_->urgentDismissed = [this] { urgent_->close(); };
    if (withMenu_) makeMenu();
}

void Desktop::makeMenu() {
    alerts_ = std::make_unique<NotificationAlerts>(*notifier_);

    StatusMenu::World world;
    world.send = [this](const Command& command) {
        brain_->async([this, command] { helper_.perform(command, "Tolvar's menu"); });
    };
    world.freeMemory = [this] { brain_->async([this] { helper_.freeMemoryFromMenu(); }); };
    world.apps = [this] {
        auto apps = RunningApps::shared().regular();
        // The notification server is part of the desktop whatever its name: never offered.
        if (notificationServer_)
            std::erase_if(apps, [this](const RunningApps::App& app) {
                return app.pid == notificationServer_->pid && app.start == notificationServer_->start;
            });
        return apps;
    };
    world.alive = [](const RunningApps::App& app) { return stillRunning(app.pid, app.start); };
    world.forceQuit = [this](const RunningApps::App& app, bool notResponding) {
        brain_->async([this, app, notResponding] {
            helper_.forceQuitApp(ProcessRef{app.pid, app.start}, app.name, notResponding, "Tolvar's menu");
        });
    };
    world.open = [this](const std::string& path) { open(path); };
    world.hotKeyHeld = [this] { return x_->holdsHotKey(); };
    world.tell = [this](const std::string& text) {
        brain_->async([this, text] {
            helper_.logEvent(Event::Level::info, text);
            if (helper_.notify) helper_.notify(text, false, NoticeKind::summary, std::nullopt);
        });
    };
    world.alerts = alerts_.get();
    // Without a session bus the menu is kept as a model with nowhere to show.
    menu_ = std::make_unique<StatusMenu>(std::move(world), *bus_);
    startMenuProbe(main_, [this] { menu_->click(); });
}

void Desktop::takeHotKeyAgain() {
    if (!x_->takeHotKeyAgain()) return;
    // The menu names the key again, and the log says that the key works after all.
    if (menu_) menu_->refresh();
    logInfo("Ctrl+Alt+Super+F frees memory now: the program that held it let it go");
}

void Desktop::trayMissing(const std::string& why) {
    brain_->async([this, why] {
        helper_.logEvent(Event::Level::info,
                         "The tray is missing, so Tolvar's menu isn't shown: " + why + ". It shows once a tray starts");
    });
}

void Desktop::open(const std::string& path) {
    openInDesktop(path, [this](const std::string& text) { logInfo(text); });
}

void Desktop::logInfo(const std::string& text) {
    brain_->async([this, text] { helper_.logEvent(Event::Level::info, text); });
}

void Desktop::tellWhatIsMissing() {
    if (withMenu_ && !bus_->connected()) trayMissing(noBus_);
    if (!withMenu_ || x_->noHotKey().empty()) return;
    brain_->async([this, noKey = x_->noHotKey()] {
        helper_.logEvent(Event::Level::info, "Ctrl+Alt+Super+F does not free memory here: " + noKey);
    });
}

void Desktop::noteNotificationServer(std::optional<std::int32_t> pid) {
    // Pinned with its start, so that a process that takes the pid later is not spared for it.
    std::optional<ProcessRef> server;
    if (pid && *pid > 1)
        if (auto start = processStart(*pid)) server = ProcessRef{*pid, *start};
    if (server == notificationServer_) return;
    notificationServer_ = server;
    brain_->async([this, server] { helper_.noteNotificationServer(server); });
    if (menu_) menu_->refresh();
}

void Desktop::post(const std::string& text, bool sound, NoticeKind kind, const std::optional<std::string>& headsUp) {
    if (!notifier_) return;
    // A summary carries the state the menu shows; an alert reports something that needs a look.
    std::optional<Status::Health> reports;
    if (kind == NoticeKind::alert) reports = Status::Health::warning;
    if (kind == NoticeKind::urgent) reports = Status::Health::bad;
    notifier_->notify(text, sound, kind == NoticeKind::urgent, headsUp, reports);
}

}  // namespace tolvar
