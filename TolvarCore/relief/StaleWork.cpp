/*
 * Turns idle sessions, apps and windows into one list of things the user could close, with the
 * most swapped memory first. Sessions are handled on their own and may be merged per tool. Each
 * app is then offered either whole or through its unseen windows, never both. Idle times for apps
 * and windows come from the front tracker, whereas sessions bring their own. Labels and titles
 * pass through Notices::oneLine before they become part of an item's title.
 */
#include "relief/StaleWork.hpp"

#include <algorithm>
#include <map>

#include "foundation/Text.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {

constexpr double secondsPerHour = 3600;
// From this many idle sessions of one tool on, they are offered as one item.
constexpr std::size_t groupFrom = 3;

// The part of a session's label before " in ": the tool.
std::string toolKey(const std::string& label) { return label.substr(0, label.find(" in ")); }

std::vector<StaleItem> sessionItems(const std::vector<StaleWork::Session>& sessions, const Config::Stale& config) {
    // Tools in the order first seen, each with its idle sessions in input order.
    std::vector<std::pair<std::string, std::vector<const StaleWork::Session*>>> tools;
    std::map<std::string, std::size_t> index;
    for (const auto& s : sessions) {
        if (s.idleSeconds < config.sessionHours * secondsPerHour) continue;
        // The text before the first " in " is the key; a label without it is used whole.
        std::string key = toolKey(s.label);
        // The map holds positions rather than pointers, because tools may move its elements as it
        // grows. A known key keeps its first position.
        auto [it, added] = index.try_emplace(key, tools.size());
        if (added) tools.emplace_back(key, std::vector<const StaleWork::Session*>{});
        tools[it->second].second.push_back(&s);
    }

    std::vector<StaleItem> items;
    for (auto& [key, group] : tools) {
        // Small groups are judged session by session, larger ones by their sum. With minGB at 1,
        // two sessions of 0.5 GB give nothing, while three give one item of 1.5 GB.
        if (group.size() < groupFrom) {
            for (const auto* s : group)
                if (s->gb >= config.minGB)
                    items.emplace_back("session-" + std::to_string(s->pid), StaleItem::Kind::session,
                                       Notices::oneLine(s->label), s->gb, s->swappedGB, s->idleSeconds, s->pid,
                                       std::nullopt, std::vector<std::int32_t>{s->pid});
            continue;
        }
        double gb = 0, swapped = 0, idle = group.front()->idleSeconds;
        for (const auto* s : group) {
            gb += s->gb;
            swapped += s->swappedGB;
            // The shortest idle time is kept, so what the item says holds for every session in it.
            idle = std::min(idle, s->idleSeconds);
        }
        if (gb < config.minGB) continue;
        // Taken before the sort, so the item's pid is that of the first session in input order,
        // while its pids list the largest first.
        std::int32_t first = group.front()->pid;
        std::stable_sort(group.begin(), group.end(),
                         [](const StaleWork::Session* a, const StaleWork::Session* b) { return a->gb > b->gb; });
        std::vector<std::int32_t> pids;
        for (const auto* s : group) pids.push_back(s->pid);
        items.emplace_back("sessions-" + key, StaleItem::Kind::session,
                           format("%d idle %@ sessions", static_cast<long long>(group.size()), Notices::oneLine(key)),
                           gb, swapped, idle, first, std::nullopt, std::move(pids));
    }
    return items;
}

}  // namespace

std::vector<StaleItem> StaleWork::find(const std::vector<Session>& sessions, const std::vector<App>& apps,
                                       const FrontTracker& fronts, const std::set<std::int32_t>& watchWindows,
                                       std::optional<std::int32_t> frontmost, const Config::Stale& config, Date now) {
    if (!config.enabled) return {};
    std::vector<StaleItem> items = sessionItems(sessions, config);

    for (const auto& app : apps) {
        // This also rules out the windows of a small app.
        if (app.gb < config.minGB) continue;
        std::string name = Notices::oneLine(app.name);
        double idle = fronts.appIdle(app.pid, now);
        // An empty frontmost differs from every pid, so then the idle time alone decides.
        if (frontmost != app.pid && idle >= config.appHours * secondsPerHour) {
            items.emplace_back("app-" + std::to_string(app.pid), StaleItem::Kind::app, name, app.gb, app.swappedGB,
                               idle, app.pid, std::nullopt);
            continue;
        }
        // A window nobody looked at is known only from what is in front.
        if (!fronts.hasSource || !watchWindows.contains(app.pid)) continue;
        auto windows = fronts.windowsOf(app.pid);
        // With a single window there is no other one in use to set it against, so it is not
        // offered.
        if (windows.size() < 2) continue;
        for (const auto& [key, window] : windows) {
            double unseen = now - window.seen;
            if (unseen < config.windowHours * secondsPerHour) continue;
            std::string title = window.title.empty() ? "a window" : "“" + Notices::oneLine(window.title) + "”";
            items.emplace_back("window-" + std::to_string(app.pid) + "-" + std::to_string(key.id),
                               StaleItem::Kind::window, name + ": " + title, 0, 0, unseen, app.pid, key.id);
        }
    }

    // Windows carry 0 for both sizes, so they come after everything that holds memory, longest
    // unseen first. Full ties keep the order in which they were added.
    std::stable_sort(items.begin(), items.end(), [](const StaleItem& a, const StaleItem& b) {
        if (a.swappedGB != b.swappedGB) return a.swappedGB > b.swappedGB;
        if (a.gb != b.gb) return a.gb > b.gb;
        return a.idleSeconds > b.idleSeconds;
    });
    return items;
}

// Gives a short name for a folder: "/home/u/proj/.claude/worktrees/fix/src" becomes "proj › fix",
// and "/home/u/proj/" becomes "proj". A path with no parts, such as "/", comes back as it is.
std::string StaleWork::folderLabel(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Skips the empty pieces that leading, doubled or trailing slashes leave.
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty()) return std::string(path);
    // Walks from the end, and the test before the decrement keeps the unsigned index from wrapping
    // below 0. Only the last "worktrees" is considered.
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] != "worktrees") continue;
        // Both neighbours must exist before they are read. A path that ends in ".claude/worktrees"
        // has no name after it and falls through to its last part.
        if (i >= 2 && parts[i - 1] == ".claude" && i + 1 < parts.size())
            return std::string(parts[i - 2]) + " › " + std::string(parts[i + 1]);
        break;
    }
    return std::string(parts.back());
}

}  // namespace tolvar
