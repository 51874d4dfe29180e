/*
 * Deals with processes that finished coding sessions left running: they are listed in the status,
 * announced and stopped, suggested for a stop, or have their device shut down. The periodic run
 * scans the session children, has the session cleanup turn them into a plan and carries that plan
 * out, with its memory kept in the step's state between runs. A stop asked for by the user takes a
 * shorter path that starts from the status rows.
 */
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include <algorithm>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "sessions/LeftoverChoices.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Leftovers of finished coding sessions

void Helper::cleanupStep() { step<CleanupStep>().run(*this); }

void Helper::CleanupStep::run(Helper& h) {
    auto found = h.scanner_.sessionChildren(h.config_);
    std::set<std::int32_t> live(found.liveSessions.begin(), found.liveSessions.end());
    std::set<DeviceKind> devices;
    for (const auto& device : h.status_.devices) devices.insert(device.kind);
    Date t = h.now();
    CleanupPlan plan = state.cleanup.update(found.children, live, devices, state.deviceFront, h.config_.cleanup, t);
    // The desktop's own processes are never stopped: so they are never listed, suggested or
    // announced either, whoever started them.
    auto desktop = [&](std::int32_t pid) { return h.isDesktopPart(pid); };
    std::erase_if(plan.leftovers, [&](const Leftover& l) { return desktop(l.pid); });
    std::erase_if(plan.stop, [&](const SessionChild& c) { return desktop(c.pid); });
    std::erase_if(plan.wouldStop, [&](const SessionChild& c) { return desktop(c.pid); });
    // This replaces the rows of the previous run, so the announced children further down have to
    // be appended after it.
    h.status_.leftovers = plan.leftovers;

    std::vector<SessionChild> stopNow;
    bool paused = h.isPaused();
    // During a pause the heads-up isn't even asked for, so no stop goes ahead. A child that is
    // paused or still counting down gets a status row instead, which keeps it visible until it is
    // stopped.
    for (const auto& child : plan.stop) {
        if (!paused && h.leftoverHeadsUp(child)) {
            stopNow.push_back(child);
            continue;
        }
        h.status_.leftovers.push_back(
            Leftover{child.pid, child.name, child.gb, child.sessionName, std::nullopt, false, true, true});
    }

    const std::string minutes = format("%.0f min", h.config_.cleanup.afterMinutes);
    // Grouping by session gives each session one note and one message, however many of its
    // leftovers stop in this run.
    for (const auto& [session, children] : LeftoverChoices::bySession(stopNow)) {
        // Workers in a leftover's own process group go with it, when every member of the group is
        // a quiet program of the same finished sessions that the plan holds nothing against: a
        // busy one, or one whose own stop is still to come (counting down, announced), stays.
        std::vector<std::int32_t> pids;
        for (const auto& child : children) pids.push_back(child.pid);
        auto mayGo = LeftoverChoices::mayGo(children, found.children, h.config_.cleanup.busyCPUPercent);
        auto asked = h.stopChosen(pids, [&](std::int32_t pid) { return !mayGo.contains(pid); });

        std::vector<SessionChild> stopped;
        // The asked pids can include workers from the group, but the text names and sums only the
        // chosen children. With children 501 and 502 and asked pids 501 and 733, the message is
        // about 501 alone, while the pending stop below still follows 733.
        for (const auto& child : children)
            if (asked.contains(child.pid)) stopped.push_back(child);
        if (stopped.empty()) continue;
        std::string names = LeftoverChoices::namesText(stopped);
        h.noteStopped(names, "left running after its " + session + " session ended (idle " + minutes + ")", session);
        h.addPendingStop(
            asked, names, "left running after its " + session + " session ended",
            format("Tidied up after a finished %@ session: stopped %@ (%.1f GB). To keep something running "
                   "for good, add it to config.json: services.",
                   session, names, LeftoverChoices::gbSum(stopped)),
            true);
    }

    // Only the fresh leftovers are put into an alert, while the named set replaces the remembered
    // one and is handed back on the next run.
    auto suggestions = LeftoverChoices::suggest(plan.wouldStop, state.suggested);
    state.suggested = std::move(suggestions.named);
    for (const auto& [session, children] : LeftoverChoices::bySession(suggestions.fresh)) {
        h.sendAlert(
            format("A finished %@ session left %@ running (%.1f GB), idle for %@. Stop it; to have Tolvar tidy up "
                   "on its own, set config.json: cleanup.enabled to true.",
                   session, LeftoverChoices::namesText(children), LeftoverChoices::gbSum(children), minutes),
            false);
    }

    // The pause is checked this late because suggestions stop nothing; only the device shutdowns
    // below have to wait for it to end.
    if (paused) return;
    for (const auto& [kind, session] : plan.shutDown) {  // ordered by the kind's raw value
        if (h.headsUpStep("device:" + std::string(rawValue(kind)), h.deviceWhat(kind),
                          "left running by a finished " + session + " session", "Shut down", false))
            h.shutDownDevice(kind, "left running after its " + session + " session ended");
    }
}

// True means the stop may happen now. The id is built from the pid, so pid 4121 gives
// "leftover:4121", and the reading round uses that same prefix to lapse announcements that are no
// longer due.
bool Helper::leftoverHeadsUp(const SessionChild& child) {
    return headsUpStep("leftover:" + std::to_string(child.pid), format("%@ (%.1f GB)", child.name, child.gb),
                       "left running by a finished " + child.sessionName + " session", "Stop", false);
}

// Works during a pause too, since the user asked for it. The pid must belong to a listed row whose
// session has ended, must still be identified as a process and must not be part of the desktop.
void Helper::onStopLeftover(const Command& c) {
    auto process = control_->identify(c.pid);
    auto row = std::find_if(status_.leftovers.begin(), status_.leftovers.end(),
                            [&](const Leftover& l) { return l.pid == c.pid && l.sessionEnded; });
    if (row == status_.leftovers.end() || !process || isDesktopPart(c.pid)) return;
    // A copy is needed because erasing the row below invalidates the iterator, while the name and
    // session are still used after that.
    Leftover leftover = *row;
    // If the process can't be asked to end, the row stays listed and nothing is noted as stopped.
    if (!control_->terminate(*process).ok()) return;
    noteStopped(leftover.name,
                "left running after its " + leftover.session + " session ended; stopped by you from Tolvar",
                leftover.session);
    std::erase_if(status_.leftovers, [&](const Leftover& l) { return l.pid == c.pid; });
    addPendingStop({{c.pid, process->start}}, leftover.name,
                   "left running by a finished " + leftover.session + " session",
                   "Stopped " + leftover.name + ", left running by a finished " + leftover.session + " session", false);
}

}  // namespace tolvar
