#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SessionBusAddress.hpp"
#include "platform/dispatch/DelayedTask.hpp"
#include "statusmenu/MenuFace.hpp"

namespace tolvar {

class SerialQueue;
class SessionBus;
class NotificationCenter;
class Tray;

// What the helper shows over the desktop session bus, the tray menu and the notifications, kept
// through the loss of the bus: when the connection goes (the bus daemon ended), the tray and the
// notification service are let go, `tell` says so once, and a new connection is tried at most
// once per retry period; when it is made, both come back with the menu as last shown and `tell`
// says so. As a menu face it keeps the newest icon and items for that. Lives on the main queue.
class DesktopBus : public MenuFace {
public:
    DesktopBus(SerialQueue& queue, bool withMenu, double retrySeconds = 60);
    ~DesktopBus() override;
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    // Connects and, with the menu, exports the tray; false with the reason when there is no
    // session bus (then nothing is tried again: the helper is not in a desktop session).
    bool connect(std::string* why);
    bool connected() const;
    // Posts over the bus while it is there; the same object for the life of this one.
    std::shared_ptr<NotificationCenter> center() const;

    void showIcon(const std::string& iconName, const std::string& label) override;
    void showItems(const std::vector<MenuItem>& items) override;
    // The icon name last shown (empty before the first).
    const std::string& iconName() const { return iconName_; }

    // The tray's menu opened, closed (also when the bus is lost), and an item chosen.
    std::function<void()> opened;
    std::function<void()> closed;
    std::function<void(const MenuItem& item)> chosen;
    // No tray on the bus, once per connection.
    std::function<void(const std::string& why)> trayMissing;
    // Whether a panel shows the menu: a watcher took it (true), or it is gone (false).
    std::function<void(bool shown)> trayShown;
    // A line for the helper's log: the bus is gone, the bus is back.
    std::function<void(const std::string& text)> tell;
    // Where the bus is looked for, at the first connection and at each try after a loss.
    SessionBusLookup lookup = SessionBusLookup::live();

private:
    class Center;
    void attach(std::unique_ptr<SessionBus> bus);
    void lose();
    void tryAgain();

    SerialQueue& queue_;
    bool withMenu_;
    double retrySeconds_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<Tray> tray_;
    std::shared_ptr<Center> center_;
    DelayedTask retry_;
    std::string iconName_, label_;
    std::vector<MenuItem> items_;
    bool shownItems_ = false;
};

}  // namespace tolvar
