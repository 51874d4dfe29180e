#include "helper/Helper.hpp"

#include <csignal>

#include "foundation/Text.hpp"
#include "helper/StepKeys.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Announced automatic actions, and stops followed until they are over

bool Helper::headsUpStep(const std::string& key, const std::string& what, const std::string& why,
                         const std::string& verb, bool actNow) {
    dueNow_.insert(key);
    if (actNow) {
        headsUp_.done(key);
        return true;
    }
    Date t = now();
    auto step = headsUp_.step(key, what, why, verb, config_.alerts.warnBeforeStopMinutes, t);
    switch (step.kind) {
        case HeadsUp::Step::Kind::warn:
            logEvent(Event::Level::alert, HeadsUp::text(*step.entry, t));
            // The notification carries the keep and now answers back to answerHeadsUp.
            if (config_.alerts.notifications && notify) notify(HeadsUp::text(*step.entry, t), false, false, key);
            status_.headsUp = headsUp_.list();
            return false;
        case HeadsUp::Step::Kind::act:
            return true;
        case HeadsUp::Step::Kind::wait:
        case HeadsUp::Step::Kind::kept:
            return false;
    }
    return false;
}

void Helper::answerHeadsUp(const std::string& key, bool keep) {
    Date t = now();
    if (keep) {
        auto kept = headsUp_.keep(key, t);
        logEvent(Event::Level::info, kept ? HeadsUp::keptText(*kept) : "Kept it running, as you asked");
        // A device kept running counts as in use from now.
        if (key.starts_with("device:"))
            if (auto kind = deviceKind(std::string_view(key).substr(7))) devices_.usage.touch(*kind, t);
    } else if (headsUp_.now(key, t)) {
        // The devices step acts on its own timing: let it run on the next tick.
        lastRun_.erase(steps::devices);
    }
    if (headsUp_.pending.empty()) status_.headsUp.reset();
    else status_.headsUp = headsUp_.list();
    saveStatus();
    publishIfChanged();
}

void Helper::onKeepRunning(const Command& c) { answerHeadsUp(c.text, true); }
void Helper::onStopNow(const Command& c) { answerHeadsUp(c.text, false); }

std::map<std::int32_t, std::uint64_t> Helper::askToStop(const std::vector<std::int32_t>& pids) {
    std::map<std::int32_t, std::uint64_t> asked;
    for (std::int32_t pid : pids) {
        if (asked.contains(pid)) continue;
        auto process = control_->identify(pid);
        if (!process) continue;
        if (control_->terminate(*process).ok()) asked.emplace(pid, process->start);
    }
    return asked;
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
    if (alert) sendAlert(text, false);
    else logEvent(Event::Level::info, text);
}

void Helper::pendingStopsStep() {
    if (stops_.stops.empty() && !status_.stopping) return;
    auto outcomes = stops_.check([this](std::int32_t pid, std::uint64_t start) { return stillSame(pid, start); },
                                 now());
    for (const auto& outcome : outcomes) {
        const auto& stop = outcome.stop;
        switch (outcome.kind) {
            case PendingStops::Outcome::Kind::stopped:
                if (!stop.said.empty()) sayStop(stop.said, stop.alert);
                break;
            case PendingStops::Outcome::Kind::finishing:
                sayStop(PendingStops::finishingText(stop), stop.alert);
                break;
            case PendingStops::Outcome::Kind::stoppedLate:
                sayStop(PendingStops::stoppedLateText(stop, outcome.seconds), stop.alert);
                break;
            case PendingStops::Outcome::Kind::stuck:
                sendAlert(PendingStops::stuckText(stop), false);
                break;
        }
    }
    auto rows = stops_.stoppingRows();
    if (rows.empty()) status_.stopping.reset();
    else status_.stopping = std::move(rows);
}

}  // namespace tolvar
