/*
 * Keeps one tray menu and one notification center usable while the session bus comes and goes. A
 * connection made by connect or by a retry goes through attach, which hooks the bus, the
 * notification service and the tray to this object's callbacks; a loss runs lose, which tears the
 * three down and books tryAgain. The newest icon and items are stored here, so that attach can
 * replay them to a new tray.
 */
#include "desktop/DesktopBus.hpp"

#include "desktop/SessionBus.hpp"
#include "notifier/BusNotifications.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "statusmenu/Tray.hpp"

namespace tolvar {

// The notification center the notifier keeps: the bus's service while there is a bus, nothing
// (every post answered 0) while there is none.
class DesktopBus::Center : public NotificationCenter {
public:
    // The hooks look up this object's own callbacks when they fire, so handlers set once on the
    // center go on working with each service put in later. Null drops the service.
    void use(std::unique_ptr<BusNotifications> inner) {
        inner_ = std::move(inner);
        if (!inner_) return;
        inner_->actionInvoked = [this](std::uint32_t id, const std::string& action) {
            if (actionInvoked) actionInvoked(id, action);
        };
        inner_->closed = [this](std::uint32_t id) {
            if (closed) closed(id);
        };
        inner_->serverProcess = [this](std::optional<std::int32_t> pid) {
            if (serverProcess) serverProcess(pid);
        };
        // Asked only after serverProcess is hooked, so that the answer is heard, and again for
        // each new service, since another process may own it by then.
        inner_->askServerProcess();
    }
    void post(const Notification& n, std::function<void(std::uint32_t id)> posted) override {
        if (inner_) return inner_->post(n, std::move(posted));
        if (posted) posted(0);
    }
    void close(std::uint32_t id) override {
        if (inner_) inner_->close(id);
    }

private:
    std::unique_ptr<BusNotifications> inner_;
};

DesktopBus::DesktopBus(SerialQueue& queue, bool withMenu, double retrySeconds)
    : queue_(queue), withMenu_(withMenu), retrySeconds_(retrySeconds), center_(std::make_shared<Center>()) {}

DesktopBus::~DesktopBus() {
    retry_.cancel();
    // The tray and the service use the connection: they go first.
    tray_.reset();
    // Others may still hold the center; emptied, it answers their posts with 0 instead of using a
    // bus that is gone.
    center_->use(nullptr);
    bus_.reset();
}

bool DesktopBus::connect(std::string* why) {
    auto bus = SessionBus::open(queue_, lookup, why);
    if (!bus) return false;
    attach(std::move(bus));
    return true;
}

bool DesktopBus::connected() const { return bus_ != nullptr; }

std::shared_ptr<NotificationCenter> DesktopBus::center() const { return center_; }

void DesktopBus::attach(std::unique_ptr<SessionBus> bus) {
    bus_ = std::move(bus);
    bus_->lost = [this] { lose(); };
    center_->use(std::make_unique<BusNotifications>(*bus_));
    if (!withMenu_) return;
    tray_ = std::make_unique<Tray>(*bus_);
    tray_->opened = [this] {
        if (opened) opened();
    };
    tray_->closed = [this] {
        if (closed) closed();
    };
    tray_->chosen = [this](const MenuItem& item) {
        if (chosen) chosen(item);
    };
    tray_->missing = [this](const std::string& why) {
        if (trayShown) trayShown(false);
        if (trayMissing) trayMissing(why);
    };
    tray_->held = [this](bool shown) {
        if (trayShown) trayShown(shown);
    };
    // The menu as last shown, before the tray is exported and read.
    if (!iconName_.empty() || !label_.empty()) tray_->showIcon(iconName_, label_);
    // The flag tells a menu shown with no items, which is replayed, from one never shown.
    if (shownItems_) tray_->showItems(items_);
    tray_->start();
}

// Runs from the bus's lost callback, which SessionBus calls through a copy, so resetting bus_ here
// doesn't destroy the function being run.
void DesktopBus::lose() {
    tray_.reset();
    center_->use(nullptr);
    bus_.reset();
    // No panel holds the menu open, or shows it, any more.
    if (withMenu_ && closed) closed();
    if (withMenu_ && trayShown) trayShown(false);
    if (tell)
        tell(std::string("The session bus is gone, so Tolvar's ") +
             (withMenu_ ? "menu and notifications aren't" : "notifications aren't") +
             " shown. Tolvar tries to connect again once a minute");
    tryAgain();
}

void DesktopBus::tryAgain() {
    retry_ = queue_.after(retrySeconds_, [this] {
        std::string why;
        auto bus = SessionBus::open(queue_, lookup, &why);
        // Opening only starts the connection; the pump shows whether it already failed. A bus
        // dropped here has no lost handler yet, so just the next try follows.
        if (bus) bus->pump();
        if (!bus || !bus->connected()) return tryAgain();
        attach(std::move(bus));
        if (tell)
            tell(std::string("The session bus is back: Tolvar's ") +
                 (withMenu_ ? "menu and notifications are" : "notifications are") + " shown again");
    });
}

void DesktopBus::showIcon(const std::string& iconName, const std::string& label) {
    iconName_ = iconName;
    label_ = label;
    if (tray_) tray_->showIcon(iconName, label);
}

void DesktopBus::showItems(const std::vector<MenuItem>& items) {
    items_ = items;
    shownItems_ = true;
    if (tray_) tray_->showItems(items);
}

}  // namespace tolvar
