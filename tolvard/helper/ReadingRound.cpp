#include "helper/Helper.hpp"

#include <algorithm>

#include "disk/DiskTexts.hpp"
#include "disk/DiskWatcher.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Steps.hpp"
#include "relief/Alerts.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/Notices.hpp"
#include "relief/ReadingInterval.hpp"
#include "sampling/ActivityHistory.hpp"
#include "services/DockerStatus.hpp"

namespace tolvar {

namespace {
// However long agents.idleHours asks for, a server idle for a year is pointed out.
constexpr double longestIdleHours = 24 * 365;
}  // namespace

// ---------------------------------------------------------------------------------------------
// The reading round

void Helper::readingRound() {
    SystemSample reading;
    runStep(steps::stats, [&] { reading = sampler_.sample(); });
    ScanResult scan;
    runStep(steps::scan, [&] { scan = scanner_.scanAll(6, config_.agents.idleMinGB); });
    Date t = now();
    pinDesktopParts();

    status_.system = reading;
    status_.topMemory = scan.memory;
    status_.topCPU = scan.cpu;
    swapTrend_.add(reading.swapUsedGB, t);
    swapShort_.add(reading.swapUsedGB, t);
    status_.swapTrendGB = swapTrend_.growthGB();

    markActiveDay(t);

    auto own = me_.read();
    status_.helperCPUPercent = own.cpuPercent;
    status_.helperMemoryMB = own.memoryMB;

    double cpuHighFor = cpuHigh_.update(reading.cpuPercent >= config_.alerts.cpuPercent, t);
    FreezeRisk risk = freezeRisk(reading, swapShort_.growthGB(), config_);
    auto raised = alerts(reading, swapTrend_.growthGB(), cpuHighFor, status_.topMemory, status_.topCPU, config_.alerts);
    std::optional<double> dockerReclaimable;
    if (status_.docker && status_.docker->disk) dockerReclaimable = status_.docker->disk->clearableGB();
    appendDiskDetail(
        raised, diskCauseText(disk_->report(), t) + diskSuggestion(reading.realFreeGB(), dockerReclaimable, config_));
    for (const auto& sent : passReadingAlerts(gate_, raised, reading, risk, config_, t)) {
        if (sent.urgent)
            sendUrgent(sent.alert.text);
        else
            sendAlert(sent.alert.text, false);
    }

    std::set<std::int32_t> alive;
    for (const auto& row : scanner_.lastPass()) alive.insert(alive.end(), row.pid);  // in pid order
    calmStep(reading, alive, t);
    memoryGuards(reading);

    idleServers(scan.big, t);
    status_.idleBig.clear();
    for (const auto& program : scan.big) {
        if (program.isApp) continue;
        status_.idleBig.push_back(IdleProgram{program, idle_.idleFor(program.pid, t).value_or(0)});
    }

    status_.freezeRisk = risk;
    round_ = Round{reading, risk, std::move(alive), t};
    walk(Phase::round, t);

    for (const char* prefix : {"ai:", "leftover:"}) {
        for (const auto& lapsed : headsUp_.lapse(prefix, dueNow_)) {
            headsUpOver(lapsed.id);
            logEvent(Event::Level::info, "Not stopping " + lapsed.what +
                                             " for now: it's busy again, it ended, or automatic actions are paused");
        }
    }
    dueNow_.clear();

    takeActivityPoint(t);
}

// Tracks how long each local AI server has sat idle, and points out the ones idle too long
// while Tolvar may not stop them itself: once per idle spell.
void Helper::idleServers(const std::vector<Program>& big, Date t) {
    std::vector<Program> servers;
    for (const auto& program : big) {
        const auto& tool = scanner_.identity(program.pid).tool;
        // A part of the desktop is never announced for a stop it would not get.
        if (tool && tool->kind == ToolKind::aiServer && !isDesktopPart(program.pid)) servers.push_back(program);
    }
    Config::Agents agents = config_.agents;
    agents.idleHours = settingWithin(agents.idleHours, 0, longestIdleHours);
    // With agents.stopIdle on, update hands back the servers due to stop.
    auto due = idle_.update(servers, agents, t);
    // The tracker names a server once and then counts its idle time anew; a server whose stop is
    // announced stays due while it stays idle, so the announcement runs its course.
    for (const auto& program : servers) {
        bool listed = std::any_of(due.begin(), due.end(), [&](const Program& p) { return p.pid == program.pid; });
        if (!listed && agents.stopIdle && headsUp_.pending.contains("ai:" + std::to_string(program.pid)) &&
            idle_.idleFor(program.pid, t))
            due.push_back(program);
    }
    if (!isPaused()) {
        for (const auto& program : due) stopIdleServer(program, agents.idleHours);
    }

    std::vector<Program> tooLong;
    if (!agents.stopIdle) tooLong = idle_.idleTooLong(servers, agents, t);
    std::set<std::int32_t> stillLong;
    for (const auto& program : tooLong) stillLong.insert(program.pid);
    std::erase_if(suggestedIdle_, [&](std::int32_t pid) { return !stillLong.contains(pid); });
    for (const auto& program : tooLong) {
        if (!suggestedIdle_.insert(program.pid).second) continue;
        sendAlert(format("%@, a local AI server, has been idle for %.0f hours and holds %.1f GB. To free it, stop "
                         "it; to have Tolvar do this on its own, set config.json: agents.stopIdle to true.",
                         program.name, agents.idleHours, program.gb),
                  false);
    }
}

// Announced first; once due, stopped and followed until it has ended.
void Helper::stopIdleServer(const Program& program, double idleHours) {
    if (!headsUpStep("ai:" + std::to_string(program.pid), format("%@ (%.1f GB)", program.name, program.gb),
                     format("a local AI server idle for %.0f hours", idleHours), "Stop", false))
        return;
    auto asked = askToStop({program.pid});
    if (asked.empty()) return;
    std::string why = format("idle for %.0f hours while holding %.1f GB", idleHours, program.gb);
    noteStopped(program.name, why, program.startedBy);
    addPendingStop(asked, program.name, why,
                   format("Stopped %@: idle for %.0f hours while holding %.1f GB.%@", program.name, idleHours,
                          program.gb, program.startedBy ? " Started by: " + *program.startedBy + "." : std::string()),
                   true);
}

void Helper::markActiveDay(Date t) {
    if (t.seconds < config_.agents.awayUntil) return;
    // Linux gives no reliable idle time without a desktop session: the machine counts as in use.
    if (activeDays_.mark(t)) (void)activeDays_.save(Paths::activeDays());  // tried again on the next new day
}

void Helper::updateTools(Date t) {
    status_.tools = toolIdle_.update(groupTools(scanner_.knownTools(0.05)), config_.agents.idleCPUPercent, t);
}

void Helper::takeActivityPoint(Date t) {
    if (t - lastMetrics_ < 60) return;
    lastMetrics_ = t;
    auto writers = scanner_.takeWriters(8, 0.05);
    std::vector<std::pair<std::string, double>> written;
    for (const auto& w : writers) written.emplace_back(w.name, w.gb);
    disk_->noteWriters(written, t);
    ActivityHistory::Point point;
    point.at = t;
    point.cpu = status_.system.cpuPercent;
    point.memoryGB = status_.system.memoryUsedGB;
    point.swapGB = status_.system.swapUsedGB;
    point.diskFreeGB = status_.system.diskFreeGB;
    point.diskRealGB = status_.system.diskRealFreeGB;
    point.thermal = status_.system.thermal;
    if (!status_.topCPU.empty())
        point.cpuTop = ActivityHistory::Top{status_.topCPU.front().name, status_.topCPU.front().cpuPercent};
    if (!status_.topMemory.empty())
        point.memoryTop = ActivityHistory::Top{status_.topMemory.front().name, status_.topMemory.front().gb};
    point.diskWriters.emplace();  // an empty list when nobody wrote
    for (size_t i = 0; i < writers.size() && i < 3; ++i)
        point.diskWriters->push_back(ActivityHistory::Top{writers[i].name, writers[i].gb});
    if (auto line = encode(point)) pendingMetrics_.push_back(*line);
    if (pendingMetrics_.size() > 9 || isWatching() ||
        underStrain(status_.strainFigures(), swapShort_.growthGB(), config_))
        flushMetrics();
}

}  // namespace tolvar
