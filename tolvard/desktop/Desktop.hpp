#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ProcessControl.hpp"

namespace tolvar {

class Helper;
enum class NoticeKind;
class MainQueue;
class SerialQueue;
class DesktopBus;
class Notifier;
class XDesktop;
class UrgentWindow;
class StatusMenu;
class Alerts;

// The helper's face on the desktop: the session bus, the notifier, the X11 side (the global hot
// key with the menu, the window in front) and the urgent panel on the main queue, wired to the
// helper on the brain queue. Made once at start and kept for the life of the process.
class Desktop {
public:
    // `withMenu`: the tray menu is made (unless TOLVAR_NO_MENU is set).
    Desktop(MainQueue& main, std::shared_ptr<SerialQueue> brain, Helper& helper, bool withMenu);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Connects and hooks the helper's notifications here; call on the main thread before the main
    // queue runs and before the helper starts.
    void attach();
    // Logs, on the brain queue, why the hot key or the tray is missing; call after queueing the
    // helper's start so that the events follow "Tolvar started" in the log.
    void tellWhatIsMissing();

private:
    void setUp();
    void makeMenu();
    void trayMissing(const std::string& why);
    // Takes the hot key once the program that held it let it go.
    void takeHotKeyAgain();
    // Opens a file or folder with the desktop's application; a failure is told in the log.
    void open(const std::string& path);
    // An info event, logged on the brain queue (from any thread).
    void logInfo(const std::string& text);
    void post(const std::string& text, bool sound, NoticeKind kind, const std::optional<std::string>& headsUp);
    // The process that owns the notification service now, as the bus tells it.
    void noteNotificationServer(std::optional<std::int32_t> pid);

    MainQueue& main_;
    std::shared_ptr<SerialQueue> brain_;
    Helper& helper_;
    std::unique_ptr<DesktopBus> bus_;  // the tray and the notifications, through the bus's losses
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<XDesktop> x_;  // the hot key (with the menu) and the window in front
    std::unique_ptr<UrgentWindow> urgent_;
    bool withMenu_;
    std::string noBus_;  // why there is no session bus
    std::unique_ptr<Alerts> alerts_;
    std::unique_ptr<StatusMenu> menu_;
    std::optional<ProcessRef> notificationServer_;
};

}  // namespace tolvar
