#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/RunningApps.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "menu/MenuModel.hpp"
#include "relief/StrugglingMenu.hpp"
#include "status/Status.hpp"
#include "statusmenu/Alerts.hpp"

namespace tolvar {

class Alerts;
class MenuFace;

// The helper's face on the desktop: the tray icon and its menu, rebuilt from the newest status
// record and configuration the helper publishes, and what each choice does. It never reads the
// helper's state: it works on the copies it is handed, and asks the helper through `send`.
// Everything here runs on the main queue.
class StatusMenu {
public:
    // What the menu acts through; tests give recording fakes.
    struct World {
        std::function<Date()> clock = Date::now;
        // A request to the helper, asked from "the menu bar"; returns at once.
        std::function<void(const Command&)> send;
        // Frees memory as asked by the user and posts its summary (also the hot key's).
        std::function<void()> freeMemory;
        // The regular running apps, from the running-apps cache.
        std::function<std::vector<RunningApps::App>()> apps;
        // Whether the app still runs (same pid, same start).
        std::function<bool(const RunningApps::App&)> alive;
        // Kills the app after checking it is still the same process, and notes it.
        std::function<void(const RunningApps::App&, bool notResponding)> forceQuit;
        // Opens a folder or file with the desktop's default application.
        std::function<void(const std::string& path)> open;
        // Whether the global hot key is held, so that the menu shows it; unset: held.
        std::function<bool()> hotKeyHeld;
        // Tells the person what the menu decided on its own (an answer that came too late).
        std::function<void(const std::string& text)> tell;
        Alerts* alerts = nullptr;
    };

    StatusMenu(World world, MenuFace& face);

    // A new status and configuration from the helper.
    void update(const Status& status, const Config& config);
    // Something the menu shows besides the status changed (the hot key was lost or taken again,
    // what may be offered of the running apps changed): rebuilt now, or when the open menu closes.
    void refresh();
    // The menu was opened or closed on screen.
    void opened();
    void closed();
    // One simulated click for the latency probe: open, look at the items, close.
    void click();
    // Runs what the chosen item does.
    void choose(const MenuItem& item);

    const std::vector<MenuItem>& items() const { return items_; }
    bool isOpen() const { return open_; }
    const Status& status() const { return latest_.status; }

    // A menu item's number: an optional sign and digits, nothing else, within the type.
    static std::optional<std::int64_t> number(const std::string& text);

private:
    struct Latest {
        Status status;
        Config config;
    };
    using Action = void (StatusMenu::*)(const MenuItem&);
    static const std::map<std::string, Action>& actions();

    void rebuild();
    void drawIcon(Status::Health health);
    void send(const Command& command);
    void tell(const std::string& text);

    void restart(const MenuItem& item);
    void stop(const MenuItem& item);
    void start(const MenuItem& item);
    void openLog(const MenuItem& item);
    void keepRunning(const MenuItem& item);
    void stopNow(const MenuItem& item);
    void freeNow(const MenuItem& item);
    void stopChoice(const MenuItem& item);
    void forceQuitApp(const MenuItem& item);
    void keepAllWeek(const MenuItem& item);
    void keepItem(const MenuItem& item);
    void pauseFor(const MenuItem& item);
    void pauseMore(const MenuItem& item);
    void resume(const MenuItem& item);
    void goAway(const MenuItem& item);
    void back(const MenuItem& item);
    void openApp(const MenuItem& item);
    void openSettings(const MenuItem& item);
    void pause(std::int64_t minutes);
    // Asks through the alerts, remembering what the question is about until it is answered.
    void confirm(const Confirmation& question, std::optional<RunningApps::App> app, std::optional<Date> offered,
                 std::function<void(bool confirmed)> answer);
    // Takes the open question away once its answer could no longer act.
    void withdrawStaleQuestion();

    World world_;
    MenuFace& face_;
    std::optional<Status::Health> shownHealth_;
    Latest latest_;
    bool open_ = false;
    bool stale_ = true;
    std::map<std::int32_t, RunningApps::App> running_;
    std::map<std::int32_t, StrugglingMenu::ForceQuitOffer> quitOffers_;
    bool shownPaused_ = false;
    std::vector<MenuItem> items_;
    // What the open question is about: the app to force quit, or when the stop was offered.
    struct OpenQuestion {
        std::uint64_t serial = 0;
        std::optional<RunningApps::App> app;
        std::optional<Date> offered;
    };
    std::optional<OpenQuestion> asking_;
    std::uint64_t questions_ = 0;
};

}  // namespace tolvar
