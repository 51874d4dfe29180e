#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include <algorithm>

#include "relief/Notices.hpp"
#include "relief/StaleTrees.hpp"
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

void Helper::staleStep() { step<StaleStep>().run(*this); }

void Helper::StaleStep::run(Helper& h) {
    Date t = h.now();
    if (!h.config_.stale.enabled) {
        // Off, nothing is judged stale: only the front tracker keeps up with the open apps.
        std::vector<std::int32_t> apps = h.regularApps();
        auto& fronts = h.step<HangsStep>().state.fronts;
        fronts.present(std::set<std::int32_t>(apps.begin(), apps.end()), {}, t);
        if (!h.config_.privacy.windowTitles) fronts.forgetTitles();
        h.status_.stale.clear();
        return;
    }
    std::vector<StaleTrees::Process> table;
    for (const auto& row : h.scanner_.lastPass()) {
        auto swapped = h.scanner_.swapped().find(row.pid);
        table.push_back({row.pid, h.scanner_.parent(row.pid), row.gb,
                         swapped != h.scanner_.swapped().end() ? swapped->second : 0,
                         agentRoot(h.scanner_.identity(row.pid))});
    }
    const StaleTrees trees(std::move(table));

    std::vector<StaleWork::Session> sessions;
    for (const auto& tree : trees.sessions()) {
        const auto& tool = h.scanner_.identity(tree.top).tool;
        std::string label = tool ? tool->name : "Coding session";
        if (auto folder = currentDirectory(tree.top)) label += " in " + StaleWork::folderLabel(*folder);
        double idle = 0;
        for (size_t i = 0; i < tree.pids.size(); ++i) {
            double each = quiet.idleFor(tree.pids[i], t);
            idle = i == 0 ? each : std::min(idle, each);
        }
        sessions.push_back(StaleWork::Session{tree.top, label, tree.gb, tree.swappedGB, idle});
    }

    std::vector<std::string> never{"Finder", "Tolvar"};
    never.insert(never.end(), h.config_.calm.never.begin(), h.config_.calm.never.end());
    std::vector<StaleWork::App> apps;
    std::set<std::int32_t> open, watched;
    std::optional<std::int32_t> engineApp;
    for (std::int32_t pid : h.regularApps()) {
        open.insert(pid);
        if (!engineApp && std::find(Docker::engines.begin(), Docker::engines.end(), h.scanner_.identity(pid).name) !=
                              Docker::engines.end())
            engineApp = pid;
        if (h.isWindowTool(pid) && !h.isDesktopPart(pid)) watched.insert(pid);
        std::string name = h.scanner_.identity(pid).name;
        // A part of the desktop is never offered to quit, whatever its name.
        if (std::find(never.begin(), never.end(), name) != never.end() || h.isDesktopPart(pid)) continue;
        auto tree = trees.app(pid);
        apps.push_back(StaleWork::App{pid, name, tree.gb, tree.swappedGB});
    }

    auto& hangState = h.step<HangsStep>().state;
    auto& fronts = hangState.fronts;
    fronts.present(open, {}, t);
    if (!h.config_.privacy.windowTitles) fronts.forgetTitles();
    // The app in front is in use however long ago the last window switch was: it and its window
    // are seen now. Nothing is in front without a desktop session: until a source of the front
    // window feeds the tracker (and says so), no app or window is judged unused.
    std::optional<std::int32_t> frontmost;
    if (hangState.frontApp && open.contains(*hangState.frontApp)) {
        frontmost = hangState.frontApp;
        std::string title;
        if (hangState.frontWindow)
            if (auto known = fronts.windows.find(*hangState.frontWindow); known != fronts.windows.end())
                title = known->second.title;
        fronts.front(*frontmost, hangState.frontWindow, title, t);
    }
    auto items = StaleWork::find(sessions, apps, fronts, watched, frontmost, h.config_.stale, t);

    // An engine app left open with no container running: it leads the list, as one item. A bare
    // engine process (no app to quit) is not listed.
    const auto& docker = h.status_.docker;
    if (h.config_.stale.enabled && docker && docker->running == 0 &&
        docker->idleSeconds >= h.config_.docker.suggestQuitHours * 3600 && engineApp) {
        std::erase_if(items, [&](const StaleItem& item) { return item.pid == *engineApp; });
        items.insert(items.begin(),
                     StaleItem("docker", StaleItem::Kind::app, docker->engine + " (no containers running)", docker->gb,
                               0, docker->idleSeconds, *engineApp, std::nullopt));
    }
    h.status_.stale = std::move(items);
}

// How long each process has been quiet, at every round: the stale work judges from it.
void Helper::StaleStep::watch(Helper& h) {
    std::vector<QuietTracker::Sample> samples;
    for (const auto& row : h.scanner_.lastPass()) samples.push_back({row.pid, row.cpu});
    quiet.update(samples, 5, 1.0 / 30, h.now());
}

void Helper::noteFrontWindow(std::int32_t pid, std::uint64_t window, const std::string& title) {
    // A window of an app's own helper process counts for the app.
    std::int32_t app = pid;
    for (int up = 0; up < 64; ++up) {
        auto parent = scanner_.parent(app);
        if (!parent || *parent == app || !scanner_.identity(*parent).isApp) break;
        app = *parent;
    }
    Date t = now();
    auto& state = step<HangsStep>().state;
    state.fronts.hasSource = true;
    state.frontApp = app;
    state.frontWindow = WindowKey{app, window};
    state.frontProcess = pid;
    state.fronts.front(app, WindowKey{app, window}, config_.privacy.windowTitles ? Notices::oneLine(title) : "", t);
    // An emulator's window in front is the device in use by hand.
    if (auto kind = frontDevice()) noteDeviceInFront(*kind, t);
}

void Helper::noteDisplay(bool up, const std::string& text) {
    if (!up) {
        // Nothing tells which app is in front any more: no app is judged unused for want of it.
        auto& state = step<HangsStep>().state;
        state.fronts.hasSource = false;
        state.frontApp.reset();
        state.frontWindow.reset();
        state.frontProcess.reset();
    }
    displayGone_ = !up;
    logEvent(Event::Level::info, text);
}

}  // namespace tolvar
