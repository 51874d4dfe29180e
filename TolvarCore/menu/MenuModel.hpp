#pragma once
#include <string>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "relief/StrugglingMenu.hpp"
#include "status/Status.hpp"

namespace tolvar {

// One item of the status menu, as any front end shows it: the desktop's tray, or a test.
struct MenuItem {
    enum class Kind { item, separator, header };
    Kind kind = Kind::item;
    std::string title;
    std::string subtitle;
    // A freedesktop icon name; empty for none. Symbolic names only: the themes draw them from one
    // scalable image, so a tray shows them at menu size, not at whatever size a theme has.
    std::string icon;
    std::string action;  // the action's name ("pauseFor:"); empty: none
    // What the action needs (a service id, minutes, "7|session:abc"); on an item with a submenu,
    // what the submenu is about (a service id, a heads-up id), so that the item can be told apart.
    std::string argument;
    std::string key;    // the global hot key's letter ("f": Ctrl+Alt+Super+F); only where the key works
    char mnemonic = 0;  // the title's letter that chooses the item while the menu is open
    std::vector<MenuItem> children;

    // Items with neither an action nor a submenu are shown disabled.
    bool enabled() const { return kind == Kind::item && (!action.empty() || !children.empty()); }
    bool operator==(const MenuItem&) const = default;
};

// The status menu built from the newest status record and configuration. Pure.
namespace MenuModel {

// Automatic actions count as paused until `pausedUntil`, at most 86,460 s ahead.
bool paused(const Status& status, Date now);
// Every item, top to bottom, with the force-quit offers of the given apps; `hotKey`: the global
// hot key is held, so "Free Memory Now" shows it.
std::vector<MenuItem> build(const Status& status, const Config& config, Date now,
                            const std::vector<StrugglingMenu::RunningApp>& apps, bool hotKey = true);
// The force-quit offers of the given apps: hung ones first, never the apps the rules keep.
std::vector<StrugglingMenu::ForceQuitOffer> quitOffers(const Status& status, const Config& config,
                                                       const std::vector<StrugglingMenu::RunningApp>& apps);
// The freedesktop icon name for the health and the pause, each checked to read right where the
// common themes have it.
std::string iconName(Status::Health health, bool paused);

}  // namespace MenuModel
}  // namespace tolvar
