#include "helper/Helper.hpp"

#include <algorithm>

#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "sampling/Background.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Slowing busy programs down and putting them back

void Helper::coolNow() {
    std::vector<std::string> parts;
    int taken = 0;
    for (const auto& row : status_.topCPU) {
        if (taken == 3) break;
        if (row.cpuPercent < 30 || slowedNow_.count(row.pid) || planner_.calmed.count(row.pid)) continue;
        bool never = std::any_of(config_.calm.never.begin(), config_.calm.never.end(),
                                 [&](const std::string& n) { return containsIgnoringCase(row.name, n); });
        if (never) continue;
        ++taken;
        if (!canRestore_ || !setBackground(row.pid, true)) continue;
        slowedNow_[row.pid] = row.name;
        parts.push_back(format("%@ (%.0f%%)", Notices::oneLine(row.name), row.cpuPercent));
    }
    status_.slowedNow.clear();
    for (const auto& [pid, name] : slowedNow_) {
        Program p;
        p.pid = pid;
        p.name = name;
        status_.slowedNow.push_back(p);
    }
    if (!parts.empty()) {
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
        logEvent(Event::Level::alert, "Slowed down " + joined +
                                          ". They keep working, just slower, and go back to normal once the Mac "
                                          "is calm.");
    } else {
        bool hot = status_.system.thermal > Thermal::fair;
        logEvent(Event::Level::alert, format("Nothing is busy enough to slow down. CPU is at %.0f%%, and the Mac is %@.",
                                             status_.system.cpuPercent, hot ? "hot" : "cool"));
    }
}

void Helper::calmStep(const SystemSample& reading, const std::set<std::int32_t>& alive, Date t) {
    auto plan = planner_.plan(reading, status_.topCPU, alive, config_.calm, t);
    for (const auto& program : plan.calm) {
        // Without the right to put a program back, nothing is slowed on the helper's own.
        if (!canRestore_ || !setBackground(program.pid, true)) {
            planner_.calmed.erase(program.pid);
            continue;
        }
        sendAlert(format("%@ was using %.0f%% CPU while the Mac %@. Moved it to background priority to cool down; "
                         "it keeps working, just slower.",
                         Notices::oneLine(program.name), program.cpuPercent,
                         reading.thermal < Thermal::serious ? "was busy" : "ran hot"),
                  false);
    }
    for (auto pid : plan.restore) {
        if (!alive.count(pid)) continue;
        setBackground(pid, false);
        logEvent(Event::Level::info,
                 "The Mac is calm again; put " + Notices::oneLine(programName(pid)) + " back to normal priority");
    }
    refreshCalmedRows();
}

void Helper::refreshCalmedRows() {
    status_.calmed.clear();
    for (const auto& [pid, entry] : planner_.calmed) {  // a map: ascending pid
        Program p;
        p.pid = pid;
        p.name = entry.name;
        status_.calmed.push_back(p);
    }
}

}  // namespace tolvar
