#include "helper/Helper.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "sampling/SlowedStore.hpp"
#include "status/Answers.hpp"

namespace tolvar {
namespace {

// What the helper slowed and has not put back yet, for the next run should this one end
// without putting it back.
std::string slowedFile() { return joinPath(Paths::home(), "slowed.json"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Slowing busy programs down and putting them back

void Helper::coolNow() {
    // Without the right to put programs back nothing is slowed, and the answer says why.
    if (Outcome restore = control_->mayRestore(); !restore) {
        logEvent(Event::Level::alert, std::string(Answers::coolRefusedStart) + "busy programs: " + restore.why());
        return;
    }
    std::vector<std::string> parts, refused;
    int taken = 0;
    for (const auto& row : status_.topCPU) {
        if (taken == 3) break;
        // Another user's busy program is no candidate: it would only take a place of the three.
        if (row.cpuPercent < 30 || slowedNow_.count(row.pid) || planner_.calmed.count(row.pid) || !mayActOn(row.pid))
            continue;
        bool never = std::any_of(config_.calm.never.begin(), config_.calm.never.end(),
                                 [&](const std::string& n) { return containsIgnoringCase(row.name, n); });
        if (never) continue;
        ++taken;
        std::string name = Notices::oneLine(row.name);
        if (Outcome slowed = slowDown(row.pid); !slowed) {
            refused.push_back(name + " (" + slowed.why() + ")");
            continue;
        }
        slowedNow_[row.pid] = row.name;
        parts.push_back(format("%@ (%.0f%%)", name, row.cpuPercent));
    }
    refreshSlowedRows();
    if (!parts.empty()) {
        logEvent(Event::Level::alert, "Slowed down " + joined(parts, ", ") +
                                          ". They keep working, just slower, and go back to normal once the computer "
                                          "is calm.");
    } else if (!refused.empty()) {
        logEvent(Event::Level::alert, std::string(Answers::coolRefusedStart) + joined(refused, ", ") + ".");
    } else {
        bool hot = status_.system.thermal > Thermal::fair;
        logEvent(Event::Level::alert,
                 format("Nothing is busy enough to slow down. CPU is at %.0f%%, and the computer is %@.",
                        status_.system.cpuPercent, hot ? "hot" : "cool"));
    }
}

void Helper::calmStep(const SystemSample& reading, const std::set<std::int32_t>& alive, Date t) {
    // Only programs Tolvar may act on are candidates, so another user's busy program never
    // takes the place of one of the user's own. Without the right to put a program back,
    // nothing is slowed on the helper's own.
    std::vector<Program> candidates;
    if (config_.calm.enabled && canRestore_) {
        for (const auto& row : status_.topCPU)
            if (mayActOn(row.pid)) candidates.push_back(row);
    }
    auto plan = planner_.plan(reading, candidates, alive, config_.calm, t);
    for (const auto& program : plan.calm) {
        if (!slowDown(program.pid)) {
            planner_.calmed.erase(program.pid);
            continue;
        }
        sendAlert(format("%@ was using %.0f%% CPU while the computer %@. Moved it to background priority to cool down; "
                         "it keeps working, just slower.",
                         Notices::oneLine(program.name), program.cpuPercent,
                         reading.thermal < Thermal::serious ? "was busy" : "ran hot"),
                  false);
    }
    for (auto pid : plan.restore) {
        if (!alive.count(pid) || !putBack(pid)) continue;
        logEvent(Event::Level::info, "The computer is calm again; put " +
                                         Notices::oneLine(scanner_.identity(pid).name) + " back to normal priority");
    }
    refreshSlowedRows();
}

bool Helper::mayActOn(std::int32_t pid) {
    if (isDesktopPart(pid)) return false;
    auto process = control_->identify(pid);
    return process && control_->check(*process).ok();
}

Outcome Helper::slowDown(std::int32_t pid) {
    if (isDesktopPart(pid)) return Outcome::failure("it is part of the desktop");
    auto process = control_->identify(pid);
    if (!process) return Outcome::failure("it has ended");
    Outcome done = control_->setBackground(*process, true);
    saveSlowed();
    return done;
}

Outcome Helper::putBack(std::int32_t pid) {
    // The process as it was slowed: should another one hold the pid now, the seam refuses.
    auto slowed = control_->slowed();
    auto known = std::find_if(slowed.begin(), slowed.end(), [&](const auto& s) { return s.process.pid == pid; });
    ProcessRef process = known != slowed.end() ? known->process : control_->identify(pid).value_or(ProcessRef{pid, 0});
    Outcome done = control_->setBackground(process, false);
    saveSlowed();
    return done;
}

void Helper::saveSlowed() {
    auto slowed = control_->slowed();
    if (savedSlowed_ && *savedSlowed_ == slowed) return;
    if (SlowedStore::save(slowedFile(), slowed)) savedSlowed_ = std::move(slowed);
}

void Helper::putBackEarlierSlowed() {
    // An earlier run that ended without putting programs back (a crash, a kill) left them here:
    // those still running as the same process go back, the rest are forgotten.
    auto earlier = SlowedStore::load(slowedFile());
    savedSlowed_ = earlier;
    if (earlier.empty()) return;
    control_->adopt(earlier);
    std::vector<std::string> names;
    for (const auto& slowed : earlier)
        if (control_->setBackground(slowed.process, false))
            names.push_back(Notices::oneLine(scanner_.identity(slowed.process.pid).name));
    saveSlowed();
    if (!names.empty())
        logEvent(Event::Level::info, "Put " + joined(names, ", ") +
                                         " back to normal priority: an earlier run of Tolvar had slowed them down");
}

void Helper::refreshSlowedRows() {
    auto row = [](std::int32_t pid, const std::string& name) {
        Program p;
        p.pid = pid;
        p.name = name;
        return p;
    };
    status_.calmed.clear();
    for (const auto& [pid, entry] : planner_.calmed) status_.calmed.push_back(row(pid, entry.name));  // ascending pid
    status_.slowedNow.clear();
    for (const auto& [pid, name] : slowedNow_) status_.slowedNow.push_back(row(pid, name));
}

}  // namespace tolvar
