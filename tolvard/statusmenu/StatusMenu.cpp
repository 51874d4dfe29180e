/*
 * Keeps the tray icon and the menu items in step with the latest status and configuration. An
 * update stores both, draws the icon at once and rebuilds the items, unless the menu is open: then
 * a stale mark leaves the rebuild to closed(). A rebuild also renews the tables of running apps
 * and force-quit offers, keyed by pid, from the same snapshot as the items.
 */
#include "statusmenu/StatusMenu.hpp"

#include <charconv>

#include "menu/MenuBarPlan.hpp"
#include "statusmenu/MenuFace.hpp"

namespace tolvar {

StatusMenu::StatusMenu(World world, MenuFace& face) : world_(std::move(world)), face_(face) {
    drawIcon(Status::Health::good);
    rebuild();
}

void StatusMenu::update(const Status& status, const Config& config) {
    latest_ = Latest{status, config};
    withdrawStaleQuestion();
    drawIcon(latest_.status.health(latest_.config));
    // An open menu is never replaced under the pointer; it is rebuilt when it closes.
    refresh();
}

void StatusMenu::refresh() {
    if (open_)
        stale_ = true;
    else
        rebuild();
}

void StatusMenu::opened() { open_ = true; }

void StatusMenu::closed() {
    open_ = false;
    if (stale_) rebuild();
}

void StatusMenu::click() {
    opened();
    closed();
}

void StatusMenu::drawIcon(Status::Health health) {
    bool paused = MenuModel::paused(latest_.status, world_.clock());
    // Health starts out unset, so the constructor's call gets through to the face; later calls do
    // so when health or pause has changed.
    if (shownHealth_ == health && shownPaused_ == paused) return;
    shownHealth_ = health;
    shownPaused_ = paused;
    face_.showIcon(MenuModel::iconName(health, paused), MenuBarPlan::iconLabel(health, paused));
}

void StatusMenu::rebuild() {
    stale_ = false;
    std::vector<RunningApps::App> apps = world_.apps ? world_.apps() : std::vector<RunningApps::App>{};
    std::vector<StrugglingMenu::RunningApp> offered;
    running_.clear();
    for (const auto& app : apps) {
        if (!app.regular) continue;
        running_.emplace(app.pid, app);  // the first of a pid is kept
        offered.push_back(StrugglingMenu::RunningApp{app.pid, app.name, app.bundleID, app.program});
    }
    quitOffers_.clear();
    for (const auto& offer : MenuModel::quitOffers(latest_.status, latest_.config, offered))
        quitOffers_.emplace(offer.app.pid, offer);
    items_ = MenuModel::build(latest_.status, latest_.config, world_.clock(), offered,
                              !world_.hotKeyHeld || world_.hotKeyHeld());
    face_.showItems(items_);
}

void StatusMenu::send(const Command& command) {
    if (world_.send) world_.send(command);
}

std::optional<std::int64_t> StatusMenu::number(const std::string& text) {
    // Empty text or a lone sign has no digits and gives nothing. "+-5" fails the digit check,
    // which matters because the plus is skipped below and from_chars would accept the "-5" left
    // over.
    size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // from_chars reads a "-" but not a "+".
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    std::int64_t value = 0;
    // Digits beyond 64 bits, such as 9223372036854775808, give an error here, not a wrapped value.
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tolvar
