#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "foundation/DesktopNames.hpp"
#include "foundation/Text.hpp"
#include "helper/StepKeys.hpp"
#include "platform/ProcFS.hpp"
#include "platform/ProcessGroups.hpp"
#include "relief/StopChoices.hpp"
#include "relief/StopPlan.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Announced automatic actions, and stops followed until they are over

bool Helper::headsUpStep(const std::string& key, const std::string& what, const std::string& why,
                         const std::string& verb, bool actNow) {
    dueNow_.insert(key);
    if (actNow) {
        if (headsUp_.pending.contains(key)) headsUpOver(key);
        headsUp_.done(key);
        return true;
    }
    Date t = now();
    auto step = headsUp_.step(key, what, why, verb, config_.alerts.warnBeforeStopMinutes, t);
    switch (step.kind) {
        case HeadsUp::Step::Kind::warn:
            logEvent(Event::Level::alert, HeadsUp::text(*step.entry, t));
            // The notification carries the keep and now answers back to answerHeadsUp.
            if (config_.alerts.notifications && notify)
                notify(HeadsUp::text(*step.entry, t), false, NoticeKind::alert, key);
            status_.headsUp = headsUp_.list();
            return false;
        case HeadsUp::Step::Kind::act: headsUpOver(key); return true;
        case HeadsUp::Step::Kind::wait:
        case HeadsUp::Step::Kind::kept: return false;
    }
    return false;
}

void Helper::headsUpOver(const std::string& key) {
    if (withdrawHeadsUp) withdrawHeadsUp(key);
}

void Helper::answerHeadsUp(const std::string& key, bool keep) {
    Date t = now();
    // Answered, from the notification or the menu: the question is off the screen either way.
    headsUpOver(key);
    if (keep) {
        auto kept = headsUp_.keep(key, t);
        logEvent(Event::Level::info, kept ? HeadsUp::keptText(*kept) : "Kept it running, as you asked");
        // A device kept running counts as in use from now.
        if (key.starts_with("device:"))
            if (auto kind = deviceKind(std::string_view(key).substr(7)))
                step<DevicesStep>().state.usage.touch(*kind, t);
    } else if (headsUp_.now(key, t)) {
        // The devices step acts on its own timing: let it run on the next tick.
        lastRun_.erase(steps::devices);
    }
    if (headsUp_.pending.empty())
        status_.headsUp.reset();
    else
        status_.headsUp = headsUp_.list();
    saveStatus();
    publishIfChanged();
}

void Helper::onKeepRunning(const Command& c) { answerHeadsUp(c.text, true); }
void Helper::onStopNow(const Command& c) { answerHeadsUp(c.text, false); }

std::map<std::int32_t, std::uint64_t> Helper::askToStop(const std::vector<std::int32_t>& pids) {
    std::map<std::int32_t, std::uint64_t> asked;
    for (std::int32_t pid : pids) {
        if (asked.contains(pid) || isDesktopPart(pid)) continue;
        auto process = control_->identify(pid);
        if (!process) continue;
        if (control_->terminate(*process).ok()) asked.emplace(pid, process->start);
    }
    return asked;
}

std::map<std::int32_t, std::uint64_t> Helper::stopChosen(const std::vector<std::int32_t>& asked,
                                                         const std::function<bool(std::int32_t)>& mayNot) {
    // The desktop's own programs are never stopped, and a group that holds one goes one by one.
    auto unsafe = [&](std::int32_t pid) { return isDesktopPart(pid) || mayNot(pid); };
    std::vector<std::int32_t> chosen;
    for (auto pid : asked)
        if (!isDesktopPart(pid)) chosen.push_back(pid);
    auto groupOf = [](std::int32_t pid) -> std::optional<std::int32_t> {
        auto group = ProcessGroups::groupOf(pid);
        if (!group || *group <= 0) return std::nullopt;
        return *group;
    };
    // The members of each group as the last pass shows them: a process that joined since is not
    // part of the plan, and its presence keeps the group from being signalled as a whole.
    std::vector<std::int32_t> alive;
    for (const auto& row : scanner_.lastPass()) alive.push_back(row.pid);
    std::map<std::int32_t, std::vector<std::int32_t>> members;
    auto membersOf = [&](std::int32_t group) {
        auto known = members.find(group);
        if (known != members.end()) return known->second;
        std::vector<std::int32_t> found;
        for (auto pid : alive)
            if (groupOf(pid) == group) found.push_back(pid);
        return members[group] = found;
    };
    StopPlan plan = stopPlan(chosen, groupOf, membersOf, unsafe);

    // Each process as it is now, before any signal: only these very processes are acted on.
    std::map<std::int32_t, std::uint64_t> starts;
    auto identify = [&](std::int32_t pid) {
        if (starts.contains(pid)) return;
        if (auto process = control_->identify(pid)) starts.emplace(pid, process->start);
    };
    for (auto pid : chosen) identify(pid);
    for (auto group : plan.groups)
        for (auto pid : membersOf(group)) identify(pid);

    std::map<std::int32_t, std::uint64_t> signalled;
    auto one = [&](std::int32_t pid) {
        auto start = starts.find(pid);
        if (start == starts.end() || signalled.contains(pid)) return;
        if (control_->terminate(ProcessRef{pid, start->second})) signalled.insert(*start);
    };
    // A group goes as a whole only while it holds exactly the planned processes, all the user's
    // own and none a session's (a login shell, a coding agent): looked at again right before.
    const GroupSignal::Self self{::getpgrp(), static_cast<std::uint32_t>(::getuid())};
    auto look = [this](std::int32_t group) {
        std::vector<GroupMember> now;
        for (const auto& process : ProcessGroups::members(group)) {
            const ProcessIdentity& id = scanner_.identity(process.pid);
            bool session = ::getsid(process.pid) == process.pid || isSessionProcess(id.tool, id.isApp);
            now.push_back(GroupMember{process, procfs::readUid(process.pid).value_or(~0u), session});
        }
        return now;
    };
    for (auto group : plan.groups) {
        std::vector<GroupMember> planned;
        for (auto pid : membersOf(group))
            if (auto start = starts.find(pid); start != starts.end())
                planned.push_back(GroupMember{ProcessRef{pid, start->second}, 0, false});
        if (GroupSignal::send(group, SIGTERM, planned, look, GroupSignal::through(*control_), self)) {
            for (const auto& member : planned) signalled.emplace(member.process.pid, member.process.start);
            continue;
        }
        // The group is no longer what the plan saw: only the planned processes, one by one, and
        // of those not chosen by name, none that leads a session.
        std::vector<std::int32_t> pids;
        for (const auto& member : planned) pids.push_back(member.process.pid);
        for (auto pid : StopChoices::oneByOne(pids, chosen, [](std::int32_t p) { return ::getsid(p) == p; })) one(pid);
    }
    for (auto pid : plan.singles) one(pid);
    return signalled;
}

bool Helper::isDesktopPart(std::int32_t pid) {
    if (auto part = desktopParts_.find(pid); part != desktopParts_.end() && stillSame(pid, part->second)) return true;
    if (notificationServer_ && notificationServer_->pid == pid && stillSame(pid, notificationServer_->start))
        return true;
    return isDesktopProcess(scanner_.shortName(pid));
}

void Helper::pinDesktopParts() {
    // Once per reading: every list made from it leaves these very processes out, whatever their
    // names, and a process that takes one of their pids later is not spared for it.
    desktopParts_.clear();
    if (notificationServer_ && stillSame(notificationServer_->pid, notificationServer_->start))
        desktopParts_.emplace(notificationServer_->pid, notificationServer_->start);
    for (const auto& row : scanner_.lastPass()) {
        if (desktopParts_.contains(row.pid) || !isDesktopProcess(scanner_.shortName(row.pid))) continue;
        if (auto process = control_->identify(row.pid)) desktopParts_.emplace(row.pid, process->start);
    }
}

std::vector<Program> Helper::withoutDesktop(const std::vector<Program>& programs) {
    std::vector<Program> kept;
    for (const auto& program : programs)
        if (!isDesktopPart(program.pid)) kept.push_back(program);
    return kept;
}

bool Helper::stillSame(std::int32_t pid, std::uint64_t start) {
    auto process = control_->identify(pid);
    return process && process->start == start;
}

void Helper::addPendingStop(const std::map<std::int32_t, std::uint64_t>& starts, const std::string& name,
                            const std::string& reason, const std::string& said, bool alert) {
    stops_.add(starts, name, reason, said, alert, now());
    pendingStopsStep();
}

void Helper::sayStop(const std::string& text, bool alert) {
    if (alert)
        sendAlert(text, false);
    else
        logEvent(Event::Level::info, text);
}

void Helper::pendingStopsStep() {
    if (stops_.stops.empty() && !status_.stopping) return;
    auto outcomes =
        stops_.check([this](std::int32_t pid, std::uint64_t start) { return stillSame(pid, start); }, now());
    for (const auto& outcome : outcomes) {
        const auto& stop = outcome.stop;
        switch (outcome.kind) {
            case PendingStops::Outcome::Kind::stopped:
                if (!stop.said.empty()) sayStop(stop.said, stop.alert);
                break;
            case PendingStops::Outcome::Kind::finishing: sayStop(PendingStops::finishingText(stop), stop.alert); break;
            case PendingStops::Outcome::Kind::stoppedLate:
                sayStop(PendingStops::stoppedLateText(stop, outcome.seconds), stop.alert);
                break;
            case PendingStops::Outcome::Kind::stuck: sendAlert(PendingStops::stuckText(stop), false); break;
        }
    }
    auto rows = stops_.stoppingRows();
    if (rows.empty())
        status_.stopping.reset();
    else
        status_.stopping = std::move(rows);
}

}  // namespace tolvar
