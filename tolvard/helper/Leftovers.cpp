#include "helper/Helper.hpp"

#include <algorithm>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {

// "a, b, c, d and 2 more": distinct names in order of first appearance.
std::string namesText(const std::vector<SessionChild>& children) {
    std::vector<std::string> names;
    for (const auto& child : children)
        if (std::find(names.begin(), names.end(), child.name) == names.end()) names.push_back(child.name);
    std::string text;
    for (size_t i = 0; i < names.size() && i < 4; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 4) text += " and " + std::to_string(names.size() - 4) + " more";
    return text;
}

double gbSum(const std::vector<SessionChild>& children) {
    double gb = 0;
    for (const auto& child : children) gb += child.gb;
    return gb;
}

// Children grouped by their session's name, groups in order of first appearance.
std::vector<std::pair<std::string, std::vector<SessionChild>>> bySession(const std::vector<SessionChild>& children) {
    std::vector<std::pair<std::string, std::vector<SessionChild>>> groups;
    for (const auto& child : children) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == child.sessionName; });
        if (it == groups.end()) groups.push_back({child.sessionName, {child}});
        else it->second.push_back(child);
    }
    return groups;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Leftovers of finished coding sessions

void Helper::cleanupStep() {
    auto found = scanner_.sessionChildren(config_);
    std::set<std::int32_t> live(found.liveSessions.begin(), found.liveSessions.end());
    std::set<DeviceKind> devices;
    for (const auto& device : status_.devices) devices.insert(device.kind);
    Date t = now();
    CleanupPlan plan = leftovers_.cleanup.update(found.children, live, devices, leftovers_.deviceFront,
                                                 config_.cleanup, t);
    status_.leftovers = plan.leftovers;

    std::vector<SessionChild> stopNow;
    bool paused = isPaused();
    for (const auto& child : plan.stop) {
        if (!paused && leftoverHeadsUp(child)) {
            stopNow.push_back(child);
            continue;
        }
        status_.leftovers.push_back(Leftover{child.pid, child.name, child.gb, child.sessionName, std::nullopt, false,
                                             true, true});
    }

    const std::string minutes = format("%.0f min", config_.cleanup.afterMinutes);
    for (const auto& [session, children] : bySession(stopNow)) {
        // Workers in a leftover's own process group go with it, when every member of the group is
        // a quiet program of the same finished sessions that the plan holds nothing against: a
        // busy one, or one whose own stop is still to come (counting down, announced), stays.
        std::set<std::int32_t> sessions, mayGo;
        std::vector<std::int32_t> pids;
        for (const auto& child : children) {
            sessions.insert(child.session);
            pids.push_back(child.pid);
        }
        for (const auto& child : found.children) {
            if (!sessions.contains(child.session)) continue;
            bool planned = std::find(pids.begin(), pids.end(), child.pid) != pids.end();
            bool quietHelper = !child.stoppable && child.cpuPercent < config_.cleanup.busyCPUPercent;
            if (planned || quietHelper) mayGo.insert(child.pid);
        }
        auto asked = stopChosen(pids, [&](std::int32_t pid) { return !mayGo.contains(pid); });

        std::vector<SessionChild> stopped;
        for (const auto& child : children)
            if (asked.contains(child.pid)) stopped.push_back(child);
        if (stopped.empty()) continue;
        std::string names = namesText(stopped);
        noteStopped(names, "left running after its " + session + " session ended (idle " + minutes + ")", session);
        addPendingStop(asked, names, "left running after its " + session + " session ended",
                       format("Tidied up after a finished %@ session: stopped %@ (%.1f GB). To keep something running "
                              "for good, add it under Services.",
                              session, names, gbSum(stopped)),
                       true);
    }

    std::set<std::int32_t> would;
    for (const auto& child : plan.wouldStop) would.insert(child.pid);
    std::erase_if(leftovers_.suggested, [&](std::int32_t pid) { return !would.contains(pid); });
    std::vector<SessionChild> fresh;
    for (const auto& child : plan.wouldStop)
        if (!leftovers_.suggested.contains(child.pid)) fresh.push_back(child);
    for (const auto& [session, children] : bySession(fresh)) {
        for (const auto& child : children) leftovers_.suggested.insert(child.pid);
        sendAlert(format("A finished %@ session left %@ running (%.1f GB), idle for %@. Stop it in Tolvar → AI Agents; "
                         "to have Tolvar tidy up on its own, turn on “Tidy up after coding sessions” in Settings.",
                         session, namesText(children), gbSum(children), minutes),
                  false);
    }

    if (paused) return;
    for (const auto& [kind, session] : plan.shutDown) {  // ordered by the kind's raw value
        if (headsUpStep("device:" + std::string(rawValue(kind)), deviceWhat(kind),
                        "left running by a finished " + session + " session", "Shut down", false))
            shutDownDevice(kind, "left running after its " + session + " session ended");
    }
}

bool Helper::leftoverHeadsUp(const SessionChild& child) {
    return headsUpStep("leftover:" + std::to_string(child.pid), format("%@ (%.1f GB)", child.name, child.gb),
                       "left running by a finished " + child.sessionName + " session", "Stop", false);
}

void Helper::onStopLeftover(const Command& c) {
    auto process = control_->identify(c.pid);
    auto row = std::find_if(status_.leftovers.begin(), status_.leftovers.end(),
                            [&](const Leftover& l) { return l.pid == c.pid && l.sessionEnded; });
    if (row == status_.leftovers.end() || !process) return;
    Leftover leftover = *row;
    if (!control_->terminate(*process).ok()) return;
    noteStopped(leftover.name,
                "left running after its " + leftover.session + " session ended; stopped by you from Tolvar",
                leftover.session);
    std::erase_if(status_.leftovers, [&](const Leftover& l) { return l.pid == c.pid; });
    addPendingStop({{c.pid, process->start}}, leftover.name, "left running by a finished " + leftover.session + " session",
                   "Stopped " + leftover.name + ", left running by a finished " + leftover.session + " session", false);
}

}  // namespace tolvar
