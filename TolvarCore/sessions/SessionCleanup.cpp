/*
 * Decides at each reading which leftover programs of ended sessions to stop and which devices to
 * shut down, from state kept between calls. A call first updates session names and end times, then
 * judges children, then devices, and last forgets what no child or device refers to. That order
 * matters: both judging steps read the end times, and the forgetting step needs the device owners
 * that are left.
 */
#include "sessions/SessionCleanup.hpp"

#include <algorithm>
#include <limits>

namespace tolvar {

namespace {
// A device brought to the front this long after its session ended belongs to the person now.
constexpr double handedOverSeconds = 30;
// Children of a running session are listed from this size on.
constexpr double liveRowGB = 0.2;
}  // namespace

CleanupPlan SessionCleanup::update(const std::vector<SessionChild>& children,
                                   const std::set<std::int32_t>& liveSessions,
                                   const std::set<DeviceKind>& devicesRunning,
                                   const std::map<DeviceKind, Date>& lastFront, const Config::Cleanup& config,
                                   Date now) {
    const double quiet = config.afterMinutes * 60;
    CleanupPlan plan;

    for (const auto& child : children) sessionNames_[child.session] = child.sessionName;
    for (std::int32_t live : liveSessions) ended_.erase(live);
    // The end is the reading that first misses the session, not the moment it really finished. A
    // session running again has just lost its old end, so its wait starts over.
    for (const auto& [session, name] : sessionNames_)
        if (!liveSessions.contains(session) && !ended_.contains(session)) ended_[session] = now;

    for (const auto& child : children) {
        if (!child.stoppable) continue;
        if (child.cpuPercent >= config.busyCPUPercent) lastBusy_[child.pid] = now;
        auto end = ended_.find(child.session);
        if (end != ended_.end()) {
            // Quiet counts from the later of the session's end and the child's last busy reading.
            // With afterMinutes 10, an end at 1000 and a busy reading at 1300, at 1500 there are
            // 600 - 200 = 400 seconds left.
            Date quietFrom = end->second;
            if (auto busy = lastBusy_.find(child.pid); busy != lastBusy_.end() && busy->second > quietFrom)
                quietFrom = busy->second;
            double left = quiet - (now - quietFrom);
            bool idleEnough = left <= 0;
            Leftover row{child.pid, child.name, child.gb, child.sessionName, std::nullopt, quietFrom > end->second,
                         true,      idleEnough};
            if (config.enabled) {
                if (idleEnough) {
                    plan.stop.push_back(child);
                    continue;
                }
                row.stopsInSeconds = left;
            } else if (idleEnough) {
                plan.wouldStop.push_back(child);
            }
            plan.leftovers.push_back(std::move(row));
        } else if (child.gb >= liveRowGB) {
            plan.leftovers.push_back(
                Leftover{child.pid, child.name, child.gb, child.sessionName, std::nullopt, false, false, false});
        }
    }

    for (const auto& child : children) {
        // Only running sessions claim devices, and the last child in the list wins. The claim
        // outlives that child, so the device can still be judged after the session ends.
        if (!liveSessions.contains(child.session)) continue;
        for (DeviceKind kind : child.drives) deviceOwner_[kind] = child.session;
    }

    // A copy, because the loop erases from deviceOwner_.
    const auto owners = deviceOwner_;
    for (const auto& [kind, owner] : owners) {
        if (!devicesRunning.contains(kind)) {
            deviceOwner_.erase(kind);
            continue;
        }
        auto end = ended_.find(owner);
        if (end == ended_.end()) continue;
        if (auto front = lastFront.find(kind);
            front != lastFront.end() && front->second > end->second + handedOverSeconds) {
            deviceOwner_.erase(kind);
        } else if (config.enabled && config.devices && now - end->second >= quiet) {
            auto name = sessionNames_.find(owner);
            plan.shutDown[kind] = name != sessionNames_.end() ? name->second : "a session";
            // Dropping the owner makes this a single request: the device is not asked for again
            // unless a running session claims it anew.
            deviceOwner_.erase(kind);
        }
    }

    std::set<std::int32_t> seen, ofInterest;
    for (const auto& child : children) {
        seen.insert(child.pid);
        ofInterest.insert(child.session);
    }
    std::erase_if(lastBusy_, [&](const auto& entry) { return !seen.contains(entry.first); });
    // A device's owner may have no children left; forgetting its end time here would keep the
    // device from ever coming due.
    for (const auto& [kind, owner] : deviceOwner_) ofInterest.insert(owner);
    const auto names = sessionNames_;
    for (const auto& [session, name] : names) {
        if (ofInterest.contains(session)) continue;
        sessionNames_.erase(session);
        ended_.erase(session);
    }

    // Soonest stop first, rows without one last; equal ones by size, larger first; stable.
    constexpr double never = std::numeric_limits<double>::infinity();
    std::stable_sort(plan.leftovers.begin(), plan.leftovers.end(), [&](const Leftover& a, const Leftover& b) {
        double sa = a.stopsInSeconds.value_or(never), sb = b.stopsInSeconds.value_or(never);
        if (sa != sb) return sa < sb;
        return a.gb > b.gb;
    });
    return plan;
}

}  // namespace tolvar
