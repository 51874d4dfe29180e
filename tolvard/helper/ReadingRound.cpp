#include "helper/Helper.hpp"

#include "foundation/Paths.hpp"
#include "foundation/JsonCoding.hpp"
#include "helper/StepKeys.hpp"
#include "relief/Alerts.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/Notices.hpp"
#include "relief/ReadingInterval.hpp"
#include "sampling/ActivityHistory.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// The reading round

void Helper::readingRound() {
    SystemSample reading;
    runStep(steps::stats, [&] { reading = sampler_.sample(); });
    ScanResult scan;
    runStep(steps::scan, [&] { scan = scanner_.scanAll(6, config_.agents.idleMinGB); });
    Date t = now();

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
    auto raised = alerts(reading, swapTrend_.growthGB(), cpuHighFor, status_.topMemory, status_.topCPU,
                         config_.alerts);
    for (const auto& sent : passReadingAlerts(gate_, raised, reading, risk, config_, t)) {
        if (sent.urgent) sendUrgent(sent.alert.text);
        else sendAlert(sent.alert.text, false);
    }

    std::set<std::int32_t> alive;
    for (const auto& row : scanner_.lastPass()) alive.insert(row.pid);
    calmStep(reading, alive, t);

    status_.idleBig.clear();
    for (const auto& program : scan.big) {
        if (program.isApp) continue;
        status_.idleBig.push_back(IdleProgram{program, idle_.idleFor(program.pid, t).value_or(0)});
    }

    runStep(steps::tools, [&] { updateTools(t); });

    for (const char* prefix : {"ai:", "leftover:"}) {
        for (const auto& lapsed : headsUp_.lapse(prefix, dueNow_))
            logEvent(Event::Level::info, "Not stopping " + lapsed.what +
                                             " for now: it's busy again, it ended, or automatic actions are paused");
    }
    dueNow_.clear();

    takeActivityPoint(t);
}

void Helper::markActiveDay(Date t) {
    if (t.seconds < config_.agents.awayUntil) return;
    // Linux gives no reliable idle time without a desktop session: the machine counts as in use.
    if (activeDays_.mark(t)) activeDays_.save(Paths::activeDays());
}

void Helper::updateTools(Date t) {
    status_.tools = toolIdle_.update(groupTools(scanner_.knownTools(0.05)), config_.agents.idleCPUPercent, t);
}

void Helper::takeActivityPoint(Date t) {
    if (t - lastMetrics_ < 60) return;
    lastMetrics_ = t;
    auto writers = scanner_.takeWriters(8, 0.05);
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
