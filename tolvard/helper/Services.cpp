/*
 * Keeps one runner per configured service in line with the settings, and carries out the requests
 * that start, stop, restart or drop a service. At start-up, processes left by an earlier helper
 * are settled first, then a runner is made for each service and started or handed the process it
 * adopts. Later on/off changes go through setServices, which edits and saves config_.services
 * before it tells the runners. The runners call back when their state changes, when they need to
 * know what blocks them and when they end, and those callbacks refresh the status rows and the pid
 * file. On/off changes collect in toggles_ until noteToggles reports them together.
 */
#include <algorithm>
#include <set>

#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "relief/Notices.hpp"
#include "services/ServiceOrder.hpp"
#include "services/ServiceRunner.hpp"

namespace tolvar {

namespace {

// Passed by runnerEnded as the reason for switching off, so this text is read by people: in
// parentheses in the event and after "turned off: " in the notice.
constexpr const char* endedOnItsOwn = "it ended on its own (it runs only when asked, so it isn't started again)";
// Nothing ran, so nothing was stopped: no row in the notice file.
constexpr const char* notRunningAtStart = "it wasn't running when Tolvar started, and it runs only when asked";
// How long leftovers of an earlier helper get to end before they are killed.
constexpr double leftoverGrace = 10;

// There is no default case, so a compiler that warns about unhandled enumerators can point at a
// level added later; such a level is logged as info until it gets its own case.
Event::Level eventLevel(ServiceRunner::Level level) {
    switch (level) {
        case ServiceRunner::Level::info: return Event::Level::info;
        case ServiceRunner::Level::warning: return Event::Level::warning;
        case ServiceRunner::Level::alert: return Event::Level::alert;
    }
    return Event::Level::info;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start-time clean-up and the runners

std::map<std::string, std::int32_t> Helper::leftoverServices() {
    // Maps a service id to the pid its new runner should adopt. It stays empty without a launcher,
    // and then the pid file is not touched either.
    std::map<std::string, std::int32_t> resume;
    if (!services_.launcher) return resume;
    const std::string file = ServicePids::file();
    // Asked before the save further down, which writes to this same path; asked afterwards, it
    // could no longer tell a first run from a later one.
    const bool hadFile = fileExists(file);
    auto live =
        ServicePids::leftovers(ServicePids::load(file), [&](std::int32_t pid) { return services_.startOf(pid); });
    auto split = ServicePids::split(live, config_.services);
    // Without any list from an earlier helper, copies that nobody owns would otherwise run twice.
    if (!hadFile)
        for (auto& orphan : ServicePids::orphans(config_.services, services_)) split.stop.push_back(std::move(orphan));
    // Written before the others are stopped, so the file already names only the processes to adopt
    // while the rest get their time to end.
    ServicePids::save(split.keep, file);
    for (const auto& e : split.stop)
        logEvent(Event::Level::info, "Stopped " + e.name + " left running by an earlier Tolvar (pid " +
                                         std::to_string(e.pid) +
                                         "): it's switched off now or runs something else, so it doesn't run twice");
    ServicePids::stop(split.stop, leftoverGrace, services_);
    for (const auto& e : split.keep) resume[e.id] = e.pid;
    return resume;
}

void Helper::takeUpServices() {
    // Without readable settings the helper does not know which services are wanted: it adopts
    // nothing, stops nothing and starts nothing, and the pid file stays for when they read.
    servicesOnHold_ = configUnreadable_.has_value();
    if (servicesOnHold_) return;
    // Services left running by an earlier helper are adopted or stopped before any is started.
    resuming_ = leftoverServices();
    // resuming_ is filled for this one call only. A later sync must not hand a new runner a pid
    // found at start-up, because by then the system may have given that number to another process.
    syncRunners();
    resuming_.clear();
}

std::map<std::string, Service> Helper::servicesByID(const std::vector<Service>& services) {
    std::map<std::string, Service> byID;
    for (const auto& s : services) byID.emplace(s.id, s);  // a repeated id keeps its first service
    return byID;
}

// Brings runners_ in line with config_.services in a fixed order: runners of removed services
// stop, changed ones are updated with the switched-off ones first, and new ones are made and then
// started. Without a launcher or a queue it does nothing, so runners_ stays as it was.
void Helper::syncRunners() {
    if (!services_.launcher || !queue_) return;
    auto byID = servicesByID(config_.services);
    // What goes or is switched off stops first, a service before what it needs.
    std::vector<Service> known;
    std::vector<std::string> removed;
    for (const auto& [id, runner] : runners_) {
        // Taken from the runners and not from the settings: a removed service is no longer in
        // config_.services, yet its needs still decide the order of stopping.
        known.push_back(runner->service());
        if (!byID.count(id)) removed.push_back(id);
    }
    for (const auto& id : ServiceOrder::stopping(removed, known)) {
        // This copy of the shared pointer keeps the runner alive after the erase, for the name in
        // the event. The loop walks a separate list of ids, so erasing from runners_ doesn't
        // disturb it.
        auto runner = runners_.at(id);
        runner->stop();
        runners_.erase(id);
        logEvent(Event::Level::info, "Removed " + runner->service().name);
    }
    std::vector<std::string> switchedOff, otherChanges;
    for (const auto& service : config_.services) {
        auto it = runners_.find(service.id);
        if (it == runners_.end() || it->second->service() == service) continue;
        (service.enabled ? otherChanges : switchedOff).push_back(service.id);
    }
    // If a web service needs a database and both are switched off at once, the web service is
    // updated first and the database after it. Changes to services that stay enabled follow in the
    // order of the settings.
    auto order = ServiceOrder::stopping(switchedOff, config_.services);
    order.insert(order.end(), otherChanges.begin(), otherChanges.end());
    // Neither lookup is expected to throw: the ids were collected above from configured services
    // that have a runner. Where an id is repeated, byID gives the first service with it.
    for (const auto& id : order) runners_.at(id)->update(byID.at(id));

    std::vector<std::shared_ptr<ServiceRunner>> made;
    for (const auto& service : config_.services) {
        if (runners_.count(service.id)) continue;
        auto runner = ServiceRunner::make(
            service, [this](ServiceRunner::Level level, const std::string& text) { logEvent(eventLevel(level), text); },
            services_, *queue_, clock_);
        // The callbacks are in place before the runner is started below, so its first change of
        // state already reaches the helper. They hold a plain pointer to the helper, which
        // therefore has to outlive the runner's use of them.
        runner->changed = [this] { servicesChanged(); };
        runner->blockers = [this](const Service& s) { return runnerBlockers(s); };
        runner->ended = [this, id = service.id](bool ran) { runnerEnded(id, ran); };
        runners_[service.id] = runner;
        made.push_back(runner);
    }
    // A second loop, because runnerBlockers looks other services up in runners_. If each were
    // started as it was made, a service listed later would have no runner yet and would count as
    // not running.
    for (const auto& runner : made) {
        auto kept = resuming_.find(runner->service().id);
        runner->startOrAdopt(kept == resuming_.end() ? std::nullopt : std::optional(kept->second));
    }
}

// Rows follow the order of the settings, not the id order of runners_. A service without a runner
// gets no row.
void Helper::refreshServiceRows() {
    std::vector<ServiceStatus> rows;
    for (const auto& service : config_.services)
        if (auto it = runners_.find(service.id); it != runners_.end()) rows.push_back(it->second->status);
    status_.services = std::move(rows);
}

void Helper::servicesChanged() {
    refreshServiceRows();
    saveServicePids();
    saveStatus();
    publishIfChanged();
    bool anyWaiting = std::any_of(runners_.begin(), runners_.end(), [](const auto& entry) {
        return entry.second->status.state == ServiceStatus::State::waiting;
    });
    // A service waiting for the one that just changed may start now.
    if (anyWaiting && queue_)
        queue_->async([this] {
            // Queued and not run in place, since this function is called from inside a runner's
            // own change. The copy keeps the loop and each runner valid if a start calls back and
            // runners_ changes meanwhile.
            auto all = runners_;
            for (const auto& [id, runner] : all) runner->startIfWaiting();
        });
}

// Records the processes this helper started, for leftoverServices to read at the next start.
void Helper::saveServicePids() {
    if (!services_.launcher) return;
    std::vector<ServicePid> list;
    for (const auto& [id, runner] : runners_) {
        const auto& row = runner->status;
        // A copy started outside is not the helper's to stop or adopt later.
        if (row.adopted == true || !row.pid) continue;
        // The start time is stored next to the pid because the system reuses pid numbers; the pair
        // identifies one process. A pid for which no start time can be had is left out.
        auto started = services_.startOf(*row.pid);
        if (!started) continue;
        const Service& s = runner->service();
        list.push_back(ServicePid{s.id, s.name, *row.pid, *started, s.fingerprint()});
    }
    // Many changes of state leave the pids as they were, so the file is written only when the list
    // differs from the last one handed over.
    if (list == lastPids_) return;
    lastPids_ = list;
    ServicePids::save(list, ServicePids::file());
}

// ---------------------------------------------------------------------------------------------
// What the runners ask of the helper

std::vector<std::string> Helper::runnerBlockers(const Service& service) {
    return ServiceOrder::waitingFor(
        service, config_.services, [this](const std::string& id) { return serviceRunning(id); },
        [this](const std::string& id) { return serviceUp(id); });
}

// An id without a runner counts as not running, so a need that names one isn't met by this test.
bool Helper::serviceRunning(const std::string& id) const {
    auto it = runners_.find(id);
    return it != runners_.end() && it->second->status.state == ServiceStatus::State::running;
}

// Not the same question as serviceRunning: this has the runner prune its leaving processes and
// uses that answer, not the state shown in its row.
bool Helper::serviceUp(const std::string& id) {
    auto it = runners_.find(id);
    return it != runners_.end() && it->second->pruneLeaving();
}

// Finds the service a process belongs to by climbing its parents. If a service has pid 800 and 900
// is a child of 850, itself a child of 800, the loop tries 900, 850 and 800 and returns that
// service's name.
std::optional<std::string> Helper::serviceOwning(std::int32_t pid) {
    std::map<std::int32_t, std::string> roots;
    for (const auto& [id, runner] : runners_)
        if (runner->status.pid) roots.emplace(*runner->status.pid, runner->service().name);
    // These pids come from the rows as last refreshed. emplace doesn't overwrite, so a pid already
    // entered from a runner keeps that runner's service name.
    for (const auto& row : status_.services)
        for (std::int32_t other : row.otherPids) roots.emplace(other, row.name);
    if (roots.empty()) return std::nullopt;
    // The service's own process or one it started, however deep (bounded: a parent chain that loops
    // in a changing table ends here).
    std::optional<pid_t> at = pid;
    for (int depth = 0; at && *at > 1 && depth < 64; ++depth) {
        if (auto it = roots.find(*at); it != roots.end()) return it->second;
        at = scanner_.parent(*at);
    }
    return std::nullopt;
}

// Switches the service off in the settings too, so they match what happened. The toggles are
// reported here because this arrives as a callback, outside the request paths that call
// noteToggles themselves.
void Helper::runnerEnded(const std::string& id, bool ran) {
    setServices({{id, false}}, std::string(ran ? endedOnItsOwn : notRunningAtStart));
    noteToggles();
}

// ---------------------------------------------------------------------------------------------
// Switching services on and off

void Helper::setServices(const std::vector<std::pair<std::string, bool>>& changes,
                         const std::optional<std::string>& why) {
    std::vector<size_t> changed;
    for (const auto& [id, on] : changes) {
        auto it = std::find_if(config_.services.begin(), config_.services.end(),
                               [&wanted = id](const Service& s) { return s.id == wanted; });
        // An unknown id or a service already in the wanted state is passed over. If nothing is
        // left, no settings are saved, no runner is told and no toggle is reported.
        if (it == config_.services.end() || it->enabled == on) continue;
        it->enabled = on;
        changed.push_back(static_cast<size_t>(it - config_.services.begin()));
        toggles_.push_back(Toggle{on, it->name, why ? *why : "asked from " + asker_});
    }
    if (changed.empty()) return;
    saveConfig();
    // Services that take turns are stopped before the others start; of those switched off, a
    // service stops before what it needs.
    std::vector<std::string> off, on;
    for (size_t index : changed) (config_.services[index].enabled ? on : off).push_back(config_.services[index].id);
    auto order = ServiceOrder::stopping(off, config_.services);
    order.insert(order.end(), on.begin(), on.end());
    for (const auto& id : order) {
        auto service = std::find_if(config_.services.begin(), config_.services.end(),
                                    [&](const Service& s) { return s.id == id; });
        // The runner is given a copy, and each service is looked up again by id, so a callback
        // that alters config_.services during an update leaves no dangling reference. Without a
        // runner only the settings change.
        if (auto it = runners_.find(id); it != runners_.end()) it->second->update(Service(*service));
    }
}

std::vector<std::string> Helper::serviceNames(const std::vector<std::string>& ids) const {
    std::vector<std::string> names;
    for (const auto& id : ids) {
        auto it = std::find_if(config_.services.begin(), config_.services.end(),
                               [&](const Service& s) { return s.id == id; });
        if (it != config_.services.end()) names.push_back(it->name);
    }
    return names;
}

void Helper::noteToggles() {
    if (toggles_.empty()) return;
    // Grouped by on/off and reason; every group turned off comes first ("false" < "true").
    std::map<std::string, std::vector<Toggle>> groups;
    // The key joins state and reason, as in "false|asked from Tolvar", so services switched the
    // same way for the same reason share one event.
    for (const auto& t : toggles_) groups[std::string(t.on ? "true" : "false") + "|" + t.why].push_back(t);
    for (const auto& [key, group] : groups) {
        std::vector<std::string> names;
        for (size_t i = 0; i < group.size() && i < 5; ++i) names.push_back(group[i].name);
        std::string list = joined(names, ", ");
        // At most five names are written out: six services give five names "and 1 more", eight
        // give "and 3 more".
        if (group.size() >= 6) list += " and " + std::to_string(group.size() - 5) + " more";
        const bool on = group.front().on;
        const std::string& why = group.front().why;
        logEvent(Event::Level::info, "Turned " + std::string(on ? "on" : "off") + " " + list + " (" + why + ")");
        if (on || why == notRunningAtStart) continue;
        // Matches the two wordings a request produces: the default reason of setServices, which
        // begins with "asked from", and the one onStart gives to services that make way, which
        // ends with ", asked from" and the asker. Changing either text means changing this test.
        bool onPurpose = startsWith(why, "asked from") || why.find(", asked from") != std::string::npos;
        std::string sentence =
            onPurpose ? "turned off on purpose, " + why + "; it stays off until started again" : "turned off: " + why;
        noteStopped(list, sentence);
    }
    toggles_.clear();
}

// ---------------------------------------------------------------------------------------------
// Service requests

void Helper::onStop(const Command& c) { setServices({{c.text, false}}, std::nullopt); }

// Goes through setServices twice because the two groups need different reasons, and so that
// services that take turns with this one are told to stop before it starts.
void Helper::onStart(const Command& c) {
    auto order = ServiceOrder::starting(c.text, config_.services);
    auto target = std::find_if(config_.services.begin(), config_.services.end(),
                               [&](const Service& s) { return s.id == c.text; });
    std::string name = target != config_.services.end() ? target->name : c.text;
    if (!order.stop.empty() && target != config_.services.end())
        logEvent(Event::Level::info,
                 "Stopping " + joined(serviceNames(order.stop), ", ") + " so " + name + " can start (they take turns)");
    std::vector<std::pair<std::string, bool>> off, on;
    for (const auto& id : order.stop) off.emplace_back(id, false);
    for (const auto& id : order.start) on.emplace_back(id, true);
    setServices(off, "so " + name + " could start (they take turns), asked from " + asker_);
    setServices(on, std::nullopt);
    // Also a service that was on but not running (one that failed, say); a copy is adopted.
    for (const auto& id : order.start)
        if (auto it = runners_.find(id); it != runners_.end() && !it->second->isRunning()) it->second->start(true);
}

void Helper::onRestart(const Command& c) {
    auto it = runners_.find(c.text);
    if (it == runners_.end()) return;
    // Holds the runner through the restart, even if a callback removes it from runners_.
    auto runner = it->second;
    // A service that is off stays off: only a start switches it on.
    if (!runner->service().enabled) {
        logEvent(Event::Level::info, "Didn't restart " + runner->service().name + " (asked from " + asker_ +
                                         "): it's off. `tolvar start " + ServiceOrder::typed(runner->service()) +
                                         "` starts it");
        return;
    }
    logEvent(Event::Level::info, "Restarting " + runner->service().name + " (asked from " + asker_ + ")");
    runner->restart();
}

void Helper::onOffWatch(const Command& c) { offWatch(c.ids, c.alsoStop); }

// Removes services from the settings altogether, whereas setServices only switches them off and
// keeps them listed. With stop false the runner lets go of its process through takeOffWatch
// instead of stopping it.
void Helper::offWatch(const std::vector<std::string>& ids, bool stop) {
    // Full copies, because the entries are erased from config_.services below while their ids and
    // names are still needed.
    std::vector<Service> matched;
    for (const auto& s : config_.services)
        if (std::find(ids.begin(), ids.end(), s.id) != ids.end() &&
            std::none_of(matched.begin(), matched.end(), [&](const Service& m) { return m.id == s.id; }))
            matched.push_back(s);
    if (matched.empty()) return;
    for (const auto& s : matched) {
        if (auto it = runners_.find(s.id); it != runners_.end()) {
            auto runner = it->second;
            if (stop)
                runner->stop();
            else
                runner->takeOffWatch();
            runners_.erase(s.id);
        }
        logEvent(Event::Level::info,
                 s.name + " taken off watch" + (stop ? " and stopped" : "") + " (asked from " + asker_ + ")");
        if (stop) noteStopped(s.name, "taken off watch and stopped by you, from " + asker_);
    }
    std::set<std::string> matchedIDs, gone;
    // Removing a service with id "c1" and name "Cache" clears needs written "c1", "Cache" or
    // "CACHE", since the name is stored folded and each need is tried both as written and folded.
    for (const auto& s : matched) {
        matchedIDs.insert(s.id);
        gone.insert(s.id);
        gone.insert(foldCase(s.name));
    }
    std::erase_if(config_.services, [&](const Service& s) { return matchedIDs.count(s.id) > 0; });
    // A need written as a removed service's id, or as its name in any case, points at nothing now.
    for (auto& s : config_.services)
        std::erase_if(s.needs, [&](const std::string& need) { return gone.count(need) || gone.count(foldCase(need)); });
    saveConfig();
    auto all = runners_;
    for (const auto& [id, runner] : all) {
        const Service& running = runner->service();
        auto configured = std::find_if(config_.services.begin(), config_.services.end(),
                                       [&](const Service& s) { return s.id == running.id; });
        // Services that stay may have just lost a need, so their runners still hold the old
        // definition; only those that differ are updated.
        if (configured != config_.services.end() && !(*configured == running)) runner->update(*configured);
    }
    // Called directly because the erased runners no longer report. It drops them from the status
    // rows and from the pid list, so the next helper isn't told about a process that was left
    // running.
    servicesChanged();
}

}  // namespace tolvar
