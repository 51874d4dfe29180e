#include "helper/Helper.hpp"

#include <algorithm>
#include <csignal>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/ProcessGroups.hpp"
#include "relief/Notices.hpp"
#include "relief/StopPlan.hpp"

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
        // a program of the same finished sessions.
        std::set<std::int32_t> sessions, sameSession;
        for (const auto& child : children) sessions.insert(child.session);
        for (const auto& child : found.children)
            if (sessions.contains(child.session)) sameSession.insert(child.pid);
        std::vector<std::int32_t> pids;
        for (const auto& child : children) pids.push_back(child.pid);
        auto asked = stopLeftovers(pids, sameSession);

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

std::map<std::int32_t, std::uint64_t> Helper::stopLeftovers(const std::vector<std::int32_t>& pids,
                                                            const std::set<std::int32_t>& mayGo) {
    // Each planned process as it is now: only these may be signalled.
    std::map<std::int32_t, ProcessRef> planned;
    for (std::int32_t pid : pids)
        if (auto process = control_->identify(pid)) planned.emplace(pid, *process);
    std::map<pid_t, std::vector<ProcessRef>> groupMembers;
    auto groupOf = [&](std::int32_t pid) -> std::optional<std::int32_t> {
        if (!planned.contains(pid)) return std::nullopt;
        return ProcessGroups::groupOf(pid);
    };
    auto members = [&](std::int32_t group) {
        auto& refs = groupMembers[group] = ProcessGroups::members(group);
        std::vector<std::int32_t> ids;
        for (const auto& ref : refs) ids.push_back(ref.pid);
        return ids;
    };
    auto unsafe = [&](std::int32_t pid) { return !mayGo.contains(pid); };
    StopPlan plan = stopPlan(pids, groupOf, members, unsafe);

    std::map<std::int32_t, std::uint64_t> asked;
    std::vector<std::int32_t> singles = plan.singles;
    for (std::int32_t group : plan.groups) {
        const auto& refs = groupMembers[group];
        // The seam signals the group only while it still holds exactly these members.
        if (control_->signalGroup(group, refs, SIGTERM).ok()) {
            for (const auto& ref : refs)
                if (planned.contains(ref.pid) && planned.at(ref.pid) == ref) asked.emplace(ref.pid, ref.start);
            continue;
        }
        for (const auto& ref : refs)
            if (planned.contains(ref.pid)) singles.push_back(ref.pid);
    }
    for (std::int32_t pid : singles) {
        auto process = planned.find(pid);
        if (process == planned.end() || asked.contains(pid)) continue;
        // Still the process that was planned, checked again by the seam as it signals.
        if (control_->terminate(process->second).ok()) asked.emplace(pid, process->second.start);
    }
    return asked;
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
