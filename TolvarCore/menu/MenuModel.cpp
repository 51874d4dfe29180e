/*
 * Builds the whole status menu as a tree of plain items, from a status record, the configuration,
 * the current time and the running apps. Small helpers make single items, and the main function
 * appends them section by section, so the order of its statements is the order on screen. What a
 * click does is carried as text: an action name, plus an argument that tells apart items sharing
 * that action. Headline, service and force-quit wording comes from other modules; nothing is kept
 * between calls, so each build starts afresh from its inputs.
 */
#include "menu/MenuModel.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "foundation/AutoPause.hpp"
#include "foundation/KeepRules.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "menu/MenuBarPlan.hpp"

namespace tolvar::MenuModel {

namespace {

using Dot = MenuBarPlan::Dot;

// Anything left out stays an empty string. An item given no action here is shown disabled unless
// the caller then adds children to it.
MenuItem item(std::string title, std::string action = {}, std::string icon = {}, std::string subtitle = {}) {
    MenuItem m;
    m.title = std::move(title);
    m.action = std::move(action);
    m.icon = std::move(icon);
    m.subtitle = std::move(subtitle);
    return m;
}
MenuItem separator() {
    MenuItem m;
    m.kind = MenuItem::Kind::separator;
    return m;
}
MenuItem header(std::string title) {
    MenuItem m;
    m.kind = MenuItem::Kind::header;
    m.title = std::move(title);
    return m;
}
// Takes the item by value and returns the changed copy, so that it can wrap a call to item() in
// one expression.
MenuItem withArgument(MenuItem m, std::string argument) {
    m.argument = std::move(argument);
    return m;
}

// Idle leaves the switch instead of returning, so the last line serves it and any value outside
// the enum.
std::string dotIcon(Dot dot) {
    switch (dot) {
        case Dot::good: return "emblem-ok-symbolic";
        case Dot::warning: return "dialog-warning-symbolic";
        case Dot::bad: return "dialog-error-symbolic";
        case Dot::idle: break;
    }
    return "media-record-symbolic";
}

// The row itself has no action; its submenu keeps it enabled. The service id is repeated on each
// action below it, because an action is told its service only by its own argument. Restart and
// Stop or Start is chosen by the configuration's switch, not by the dot, so a service that is
// switched on but down still offers Restart.
MenuItem serviceRow(const MenuBarPlan::ServiceRow& row) {
    MenuItem m = withArgument(item(row.name, {}, dotIcon(row.dot), row.subtitle), row.id);
    if (row.enabled) {
        m.children.push_back(withArgument(item("Restart", "restart:"), row.id));
        m.children.push_back(withArgument(item("Stop", "stop:"), row.id));
    } else {
        m.children.push_back(withArgument(item("Start", "start:"), row.id));
    }
    m.children.push_back(separator());
    m.children.push_back(withArgument(item("Open Log", "openLog:"), row.id));
    return m;
}

// The bounds lie just inside the range of a long long, since converting a double beyond it is
// undefined. NaN fails both comparisons and so also gives 0.
long long roundedAway(double value) {
    const double whole = roundAway(value);
    // Past what a long long holds, or not a number: no figure to show.
    return whole > -9.2e18 && whole < 9.2e18 ? static_cast<long long>(whole) : 0;
}

// Only adds an "s", so it suits regular nouns: 1 gives "1 session", 0 gives "0 sessions".
std::string plural(size_t n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

// The limit is a day and a minute. An end 86,400 s ahead counts as paused; one 90,000 s ahead does
// not, and neither does one that equals now.
bool paused(const Status& status, Date now) {
    return status.pausedUntil && *status.pausedUntil - now > 0 && *status.pausedUntil - now <= 86'460;
}

// A pause hides the health: even a bad state shows the pause icon while it lasts.
std::string iconName(Status::Health health, bool isPaused) {
    if (isPaused) return "media-playback-pause";
    switch (health) {
        case Status::Health::good: return "emblem-default";
        case Status::Health::warning: return "dialog-warning";
        case Status::Health::bad: return "dialog-error";
    }
    return "emblem-default";
}

// Hung programs are matched to the running apps by process id, gathered into a set first so that a
// program listed twice counts once.
std::vector<StrugglingMenu::ForceQuitOffer> quitOffers(const Status& status, const Config& config,
                                                       const std::vector<StrugglingMenu::RunningApp>& apps) {
    std::set<std::int32_t> hung;
    for (const auto& h : status.hung) hung.insert(h.program.pid);
    return StrugglingMenu::forceQuitOffers(apps, hung, config.calm.never);
}

std::vector<MenuItem> build(const Status& status, const Config& config, Date now,
                            const std::vector<StrugglingMenu::RunningApp>& apps, bool hotKey) {
    std::vector<MenuItem> menu;
    // Worked out once and handed to both the headline and the services section, so the two judge
    // by the same issues.
    auto issues = status.issues(config);
    auto headline = MenuBarPlan::headline(issues);

    // 1. The headline.
    const char* headIcon = headline.level == Status::Health::good      ? "emblem-ok-symbolic"
                           : headline.level == Status::Health::warning ? "dialog-warning-symbolic"
                                                                       : "dialog-error-symbolic";
    // Several items share the action "openApp"; the argument tells this one from the readings
    // below.
    menu.push_back(withArgument(item(headline.title, "openApp", headIcon, headline.subtitle), "headline"));

    // 2. Announced automatic actions.
    if (status.headsUp) {
        for (const auto& entry : *status.headsUp) {
            // Never below one minute: an entry 120 s off reads "2 min", one already 30 s overdue
            // still reads "1 min".
            long long minutes = std::max(1LL, roundedAway((entry.due - now) / 60));
            // Any verb other than "Shut down" reads as "Stopping" here, while the button below
            // shows the verb as it came.
            std::string title = std::string(entry.verb == "Shut down" ? "Shutting down" : "Stopping") + " " +
                                entry.what + " in " + std::to_string(minutes) + " min";
            MenuItem m = withArgument(item(title, {}, "alarm-symbolic", MenuBarPlan::capitalized(entry.why)), entry.id);
            m.children.push_back(withArgument(item("Keep It Running", "keepRunning:"), entry.id));
            m.children.push_back(withArgument(item(entry.verb + " Now", "stopNow:"), entry.id));
            menu.push_back(m);
        }
    }

    // 3. The readings.
    const auto& s = status.system;
    // A total of zero, as in a record without readings, shows 0% instead of dividing by it. 8 GB
    // used of 32 shows 25%.
    double memory = s.memoryTotalGB > 0 ? s.memoryUsedGB / s.memoryTotalGB * 100 : 0;
    menu.push_back(withArgument(
        item(format("CPU %.0f%% · Memory %.0f%%", s.cpuPercent, memory), "openApp", "computer-symbolic",
             format("Swap %.1f GB · %@ free on disk", s.swapUsedGB, gbWords(s.diskRealFreeGB.value_or(s.diskFreeGB)))),
        "readings"));

    // 4. The services on watch.
    auto entries = MenuBarPlan::watch(config, status, issues);
    if (!entries.empty()) {
        menu.push_back(separator());
        menu.push_back(header("On watch"));
        for (const auto& entry : entries) {
            if (const auto* row = std::get_if<MenuBarPlan::ServiceRow>(&entry)) {
                menu.push_back(serviceRow(*row));
                continue;
            }
            const auto& group = std::get<MenuBarPlan::Group>(entry);
            // A group nests one level deeper than a single service: the group, its services, then
            // each service's actions.
            MenuItem m = withArgument(item(group.title, {}, dotIcon(group.dot), group.subtitle), group.id);
            for (const auto& row : group.rows) m.children.push_back(serviceRow(row));
            menu.push_back(m);
        }
    }

    // 5-8. When the computer is slow.
    menu.push_back(separator());
    menu.push_back(header("When the computer is slow"));
    // The key is named only while this helper holds it: another program's grab, Wayland or no
    // display leave a line that would promise what doesn't happen.
    MenuItem freeNow =
        item("Free Memory Now", "freeNow", "media-flash-symbolic", "Slows and stops only what can't lose work");
    // The key and the words about it are set together, so the text names the shortcut just when
    // the item carries it.
    if (hotKey) {
        freeNow.key = "f";
        freeNow.subtitle += " · Ctrl+Alt+Super+F works anywhere";
    }
    menu.push_back(freeNow);
    for (const auto& choice : StrugglingMenu::stops(status.freeChoices, now)) {
        menu.push_back(withArgument(
            item(format("Stop %@ (%.1f GB)…", choice.title, choice.gb), "stopChoice:",
                 // The stop square: themes draw "process-stop" as the same cross as Force Quit's.
                 choice.kind == FreeChoice::Kind::aiServer ? "system-run-symbolic" : "media-playback-stop-symbolic",
                 choice.detail),
            choice.id));
    }
    MenuItem forceQuit =
        item("Force Quit an App", {}, "window-close-symbolic", "Asks first · unsaved work in it is lost");
    for (const auto& offer : quitOffers(status, config, apps)) {
        // The process id travels as decimal text, since arguments are strings.
        MenuItem m = withArgument(item(offer.app.name + "…", "forceQuitApp:"), std::to_string(offer.app.pid));
        if (offer.notResponding) m.subtitle = "Not responding";
        forceQuit.children.push_back(m);
    }
    // This line has no action and shows disabled, but as a child it keeps the parent enabled, so
    // the submenu still opens and says why it is empty.
    if (forceQuit.children.empty()) forceQuit.children.push_back(item("No apps to force quit"));
    menu.push_back(forceQuit);

    // 9. Tidying soon.
    if (status.tidySoon && !status.tidySoon->empty()) {
        const auto& items = *status.tidySoon;
        size_t sessions = 0;
        Date earliest = now;
        bool first = true;
        for (const auto& i : items) {
            if (i.kind == TidySoon::Item::Kind::session) ++sessions;
            // The first item always replaces the starting value. That value is now, so items due
            // in the future would otherwise never be earlier and the result would stay at now.
            if (first || i.due - earliest < 0) earliest = i.due;
            first = false;
        }
        std::vector<std::string> parts;
        if (sessions) parts.push_back(plural(sessions, "session"));
        if (items.size() > sessions) parts.push_back(plural(items.size() - sessions, "worktree"));
        double ahead = earliest - now;
        // The limit is a day and a half, and overdue items fall under it too. Two days ahead,
        // 172,800 s, reads "In about 2 days".
        std::string when = ahead < 129'600 ? "Tomorrow at the earliest"
                                           : "In about " + std::to_string(roundedAway(ahead / 86'400)) + " days";
        menu.push_back(separator());
        MenuItem soon = withArgument(item("Tidying Soon: " + joined(parts, ", "), {}, "package-x-generic-symbolic",
                                          when + " · keep any of them"),
                                     "tidySoon");
        soon.children.push_back(item("Keep All for a Week", "keepAllWeek"));
        soon.children.push_back(separator());
        // At most twelve items are listed, while the title above counts them all. With 15, the
        // line after the loop reads "and 3 more"; its 13 and 12 must change together with this
        // limit.
        for (size_t n = 0; n < items.size() && n < 12; ++n) {
            const auto& i = items[n];
            bool session = i.kind == TidySoon::Item::Kind::session;
            // The part after the last slash: "/work/repo/fix-1" gives "fix-1". A path without a
            // slash is kept whole.
            std::string last =
                i.folder.substr(i.folder.find_last_of('/') == std::string::npos ? 0 : i.folder.find_last_of('/') + 1);
            MenuItem row = withArgument(item(i.title, {}, session ? "user-available-symbolic" : "folder-symbolic",
                                             std::string(session ? "Session · " : "Merged worktree · ") + last),
                                        i.id);
            // The argument is the number of days, a bar and the item's id. Sessions get 0 for
            // "always" as their third choice, worktrees 365.
            row.children.push_back(withArgument(item("Keep for a Week", "keepItem:"), "7|" + i.id));
            row.children.push_back(withArgument(item("Keep for a Month", "keepItem:"), "30|" + i.id));
            row.children.push_back(session ? withArgument(item("Keep Always (★)", "keepItem:"), "0|" + i.id)
                                           : withArgument(item("Keep for a Year", "keepItem:"), "365|" + i.id));
            soon.children.push_back(row);
        }
        if (items.size() >= 13) soon.children.push_back(item("and " + std::to_string(items.size() - 12) + " more"));
        menu.push_back(soon);
    }

    // 10-12. Pausing and going away.
    menu.push_back(separator());
    bool away = config.agents.awayUntil > now.seconds;
    // The check also proves that pausedUntil is set, which the dereference below relies on.
    if (paused(status, now)) {
        MenuItem m =
            item("Automatic Actions Paused", {}, "media-playback-pause-symbolic",
                 MenuBarPlan::capitalized(AutoPause::untilWords(*status.pausedUntil, now)) + " · alerts still come");
        m.children.push_back(item("Resume Now", "resume"));
        m.children.push_back(item("Pause 1 More Hour", "pauseMore"));
        menu.push_back(m);
    } else {
        MenuItem m = item("Pause Automatic Actions", {}, "media-playback-pause-symbolic",
                          "Stops and clears nothing on its own for a while");
        // The argument is minutes as text, except for the word "morning", so whatever handles
        // "pauseFor:" has to take both. The "goAway:" arguments below count days.
        m.children.push_back(withArgument(item("For 1 Hour", "pauseFor:"), "60"));
        m.children.push_back(withArgument(item("For 3 Hours", "pauseFor:"), "180"));
        m.children.push_back(withArgument(item("Until Tomorrow Morning", "pauseFor:"), "morning"));
        // Left out when already away, because the separate item further down then offers the way
        // back.
        if (!away) {
            m.children.push_back(separator());
            m.children.push_back(header("Going away? Keep sessions and worktrees"));
            m.children.push_back(withArgument(item("For a Week", "goAway:"), "7"));
            m.children.push_back(withArgument(item("For Two Weeks", "goAway:"), "14"));
            m.children.push_back(withArgument(item("For a Month", "goAway:"), "30"));
        }
        menu.push_back(m);
    }
    // Stands apart from the pause, so both can show at once.
    if (away) {
        MenuItem m = withArgument(item("Away Until " + KeepRules::day(config.agents.awayUntil), {},
                                       "airplane-mode-symbolic", "Sessions and worktrees are kept as they are"),
                                  "away");
        m.children.push_back(item("I'm Back", "back"));
        menu.push_back(m);
    }

    // 13. The way in. No key works here while the menu is closed: a letter to choose each by
    // while it is open, which every tray answers.
    menu.push_back(separator());
    MenuItem open = item("Open Tolvar", "openApp");
    // The letter has to occur in the title, and differ from the one Settings uses.
    open.mnemonic = 'O';
    menu.push_back(open);
    MenuItem settings = item("Settings…", "openSettings");
    settings.mnemonic = 'S';
    menu.push_back(settings);
    return menu;
}

}  // namespace tolvar::MenuModel
