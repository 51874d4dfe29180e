#include "helper/Helper.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "relief/Notices.hpp"
#include "relief/StaleWork.hpp"
#include "sampling/ProcessFacts.hpp"
#include "services/Docker.hpp"
#include "services/DockerStatus.hpp"

namespace tolvar {

namespace {

// A coding-agent session's own process by the stale-work rules.
bool agentRoot(const ProcessIdentity& id) {
    return id.tool && id.tool->kind == ToolKind::agent && (!id.isApp || id.tool->name == "Claude Code");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stale work: sessions, apps and windows left idle for hours while holding memory

void Helper::staleStep() {
    Date t = now();
    if (!config_.stale.enabled) {
        // Off, nothing is judged stale: only the front tracker keeps up with the open apps.
        std::vector<std::int32_t> apps = regularApps();
        auto& fronts = hangChecks_.fronts;
        fronts.present(std::set<std::int32_t>(apps.begin(), apps.end()), {}, t);
        if (!config_.privacy.windowTitles) fronts.forgetTitles();
        status_.stale.clear();
        return;
    }
    std::unordered_map<std::int32_t, std::int32_t> parentOf;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> childrenOf;
    std::unordered_map<std::int32_t, double> gbOf;
    for (const auto& row : scanner_.lastPass()) {
        if (auto parent = scanner_.parent(row.pid)) {
            parentOf[row.pid] = *parent;
            childrenOf[*parent].push_back(row.pid);
        }
        gbOf[row.pid] = row.gb;
    }
    auto isRoot = [&](std::int32_t pid) {
        if (!agentRoot(scanner_.identity(pid))) return false;
        std::set<std::int32_t> seen{pid};
        for (auto up = parentOf.find(pid); up != parentOf.end(); up = parentOf.find(up->second)) {
            if (!seen.insert(up->second).second) break;  // a loop in a torn reading
            if (agentRoot(scanner_.identity(up->second))) return false;
        }
        return true;
    };
    // The process and its descendants, breadth first, leaving out those `skip` names (and theirs).
    auto tree = [&](std::int32_t top, const std::function<bool(std::int32_t)>& skip) {
        std::vector<std::int32_t> all;
        std::set<std::int32_t> seen{top};
        std::deque<std::int32_t> next{top};
        while (!next.empty()) {
            std::int32_t pid = next.front();
            next.pop_front();
            all.push_back(pid);
            auto kids = childrenOf.find(pid);
            if (kids == childrenOf.end()) continue;
            for (std::int32_t kid : kids->second)
                if (!skip(kid) && seen.insert(kid).second) next.push_back(kid);
        }
        return all;
    };
    auto sums = [&](const std::vector<std::int32_t>& pids) {
        double gb = 0, swapped = 0;
        for (std::int32_t pid : pids) {
            if (auto it = gbOf.find(pid); it != gbOf.end()) gb += it->second;
            if (auto it = scanner_.swapped().find(pid); it != scanner_.swapped().end()) swapped += it->second;
        }
        return std::make_pair(gb, swapped);
    };

    std::vector<StaleWork::Session> sessions;
    for (const auto& row : scanner_.lastPass()) {
        if (!isRoot(row.pid)) continue;
        auto pids = tree(row.pid, [](std::int32_t) { return false; });
        const auto& tool = scanner_.identity(row.pid).tool;
        std::string label = tool ? tool->name : "Coding session";
        if (auto folder = currentDirectory(row.pid)) label += " in " + StaleWork::folderLabel(*folder);
        auto [gb, swapped] = sums(pids);
        double idle = 0;
        for (size_t i = 0; i < pids.size(); ++i) {
            double each = quiet_.idleFor(pids[i], t);
            idle = i == 0 ? each : std::min(idle, each);
        }
        sessions.push_back(StaleWork::Session{row.pid, label, gb, swapped, idle});
    }

    std::vector<std::string> never{"Finder", "Tolvar"};
    never.insert(never.end(), config_.calm.never.begin(), config_.calm.never.end());
    std::vector<StaleWork::App> apps;
    std::set<std::int32_t> open, watched;
    std::optional<std::int32_t> engineApp;
    for (std::int32_t pid : regularApps()) {
        open.insert(pid);
        if (!engineApp && std::find(Docker::engines.begin(), Docker::engines.end(), scanner_.identity(pid).name) !=
                              Docker::engines.end())
            engineApp = pid;
        if (isWindowTool(pid)) watched.insert(pid);
        std::string name = scanner_.identity(pid).name;
        if (std::find(never.begin(), never.end(), name) != never.end()) continue;
        auto [gb, swapped] = sums(tree(pid, [&](std::int32_t kid) { return isRoot(kid); }));
        apps.push_back(StaleWork::App{pid, name, gb, swapped});
    }

    auto& fronts = hangChecks_.fronts;
    fronts.present(open, {}, t);
    if (!config_.privacy.windowTitles) fronts.forgetTitles();
    // Nothing is in front without a desktop session: until a source of the front window feeds the
    // tracker (and says so), no app or window is judged unused.
    auto items = StaleWork::find(sessions, apps, fronts, watched, std::nullopt, config_.stale, t);

    // An engine app left open with no container running: it leads the list, as one item. A bare
    // engine process (no app to quit) is not listed.
    const auto& docker = status_.docker;
    if (config_.stale.enabled && docker && docker->running == 0 &&
        docker->idleSeconds >= config_.docker.suggestQuitHours * 3600 && engineApp) {
        std::erase_if(items, [&](const StaleItem& item) { return item.pid == *engineApp; });
        items.insert(items.begin(), StaleItem("docker", StaleItem::Kind::app, docker->engine + " (no containers running)",
                                              docker->gb, 0, docker->idleSeconds, *engineApp, std::nullopt));
    }
    status_.stale = std::move(items);
}

void Helper::noteFrontWindow(std::int32_t pid, std::uint64_t window, const std::string& title) {
    // A window of an app's own helper process counts for the app.
    std::int32_t app = pid;
    for (int up = 0; up < 64; ++up) {
        auto parent = scanner_.parent(app);
        if (!parent || *parent == app || !scanner_.identity(*parent).isApp) break;
        app = *parent;
    }
    auto& fronts = hangChecks_.fronts;
    fronts.hasSource = true;
    fronts.front(app, WindowKey{app, window}, config_.privacy.windowTitles ? Notices::oneLine(title) : "", now());
}

}  // namespace tolvar
