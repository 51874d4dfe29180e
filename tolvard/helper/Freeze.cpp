/*
 * Handles the memory side of a reading round: it stops programs that broke a memory guard, turns
 * the round's freeze risk into a plan, and puts slowed programs back once things calm down. The
 * freeze step reads the round's sample and risk, feeds the growth tracker, has the plan carried
 * out, then sends one alert covering both what was done and what the user could still do. Slowed
 * programs are remembered in slowedNow_, which the hang checks also fill and calmAgain empties.
 * Both outcomes of the freeze step end in calmAgain, so the calm clock sees quiet and risky rounds
 * alike.
 */
#include <algorithm>
#include <cmath>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"
#include "relief/Alerts.hpp"
#include "relief/FreezePlan.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {

// The text starts with a space because it is appended straight after a finished sentence; without
// a known starter it adds nothing.
std::string starterSentence(const Program& program) {
    return program.startedBy ? " Started by: " + *program.startedBy + "." : std::string();
}

// A guard's size as the person wrote it: "2 GB", "0.5 GB".
std::string guardSize(double gb) {
    // A whole size loses its decimals: 2.0 equals its floor and prints as "2", while 0.5 does not
    // and goes through shortestDecimal.
    std::string number = gb == std::floor(gb) ? format("%.0f", gb) : shortestDecimal(gb);
    return number + " GB";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Memory guards: the user's own limits on named programs

void Helper::memoryGuards(const SystemSample& reading) {
    if (isPaused()) return;
    bool tight = memoryIsTight(reading, config_.alerts);
    for (const auto& [program, guard] : guardsToApply(withoutDesktop(status_.topMemory), config_.memoryGuards, tight)) {
        // Already asked and still finishing its work: asking again would only restart its
        // follow-up, so it is left to go on to "stuck" and to be told about once.
        if (stops_.holds(program.pid)) continue;
        auto starts = askToStop({program.pid});
        // Leaving before the hit is recorded keeps a request that started nothing from counting as
        // a stop, so a later one isn't worded "Stopped again" because of it.
        if (starts.empty()) continue;
        Date t = now();
        auto hit = freeze_.guardHits.find(guard.name);
        // Has to be worked out before the new time is stored: hit points into the same map, so
        // afterwards the difference would be zero and every repeat would look recent. With
        // guardAgainWithin at 3600, a stop 3000 after the last one is "again", one at 3600 is not.
        bool again = hit != freeze_.guardHits.end() && t - hit->second < FreezeWatch::guardAgainWithin;
        freeze_.guardHits[guard.name] = t;
        // The notice row and the event say memory's state alike, and the guard as configured.
        const char* memory = tight ? "tight" : "fine";
        const std::string size = guardSize(guard.overGB);
        noteStopped(program.name, format("held %.1f GB while memory was %@ (guard: %@)", program.gb, memory, size),
                    program.startedBy);
        std::string said =
            format("%@ %@: it held %.1f GB while memory was %@ (guard: %@).%@%@", again ? "Stopped again" : "Stopped",
                   program.name, program.gb, memory, size, starterSentence(program),
                   again ? " It keeps coming back; whatever started it is restarting it." : "");
        addPendingStop(starts, program.name,
                       format("it held %.1f GB while memory was %@; guard %@", program.gb, memory, size), said, true);
    }
}

// ---------------------------------------------------------------------------------------------
// The freeze step: the risk turned into a plan, carried out and told

void Helper::freezeStep() { step<FreezeStep>().run(*this); }

// Growth is measured before the early return for no risk. With a risk, the order is plan, act,
// tell, because the alert quotes the actions that really happened.
void Helper::FreezeStep::run(Helper& h) {
    const SystemSample& reading = h.round_.reading;
    FreezeRisk risk = h.round_.risk;
    // Nothing of the desktop's own is slowed or suggested for quitting.
    const std::vector<Program> topMemory = h.withoutDesktop(h.status_.topMemory);
    const std::set<std::int32_t>& alive = h.round_.alive;
    Date t = h.now();
    h.status_.freezeRisk = risk;
    // Growth is tracked at every round, so it is known the moment the risk rises.
    std::vector<Program> measured;
    for (const auto& row : h.scanner_.lastPass()) {
        // Programs under 0.3 GB never reach the tracker. The rows built here carry only pid and
        // figures; names are looked up later, for the few growers that are kept.
        if (row.gb < 0.3) continue;
        Program program;
        program.pid = row.pid;
        program.gb = row.gb;
        program.cpuPercent = row.cpu;
        measured.push_back(program);
    }
    auto growers = h.freeze_.growth.update(measured, t);
    std::erase_if(growers, [&](const Grower& g) { return h.isDesktopPart(g.program.pid); });

    if (risk == FreezeRisk::none) {
        h.status_.couldFree.reset();
        // Tells the gate the condition is over, so the next rise in risk alerts afresh instead of
        // waiting out the repeat interval.
        h.gate_.shouldSend("freeze", false, 0, t);
        h.calmAgain(reading, risk, alive);
        return;
    }

    // The cut comes after the desktop's own parts are removed, so they can't use up any of the
    // five places.
    if (growers.size() > 5) growers.resize(5);
    for (auto& grower : growers)
        grower.program = h.programFor(grower.program.pid, grower.program.gb, grower.program.cpuPercent);
    // Joins both records of slowed programs, those slowed for memory or a hang and those the
    // planner calmed, so the plan knows about either kind.
    std::set<std::int32_t> alreadySlowed;
    for (const auto& entry : h.slowedNow_) alreadySlowed.insert(entry.first);
    for (const auto& entry : h.planner_.calmed) alreadySlowed.insert(entry.first);
    FreezePlan plan =
        planFreeze(risk, growers, h.status_.tools, h.status_.devices, topMemory, alreadySlowed, h.config_);
    // A pause drops only the stops and shutdowns; slowing down and the suggestions stay in the
    // plan.
    if (h.isPaused()) {
        plan.stop.clear();
        plan.shutDown.clear();
    }
    std::erase_if(plan.couldStop, [&](const Program& p) { return h.isDesktopPart(p.pid); });
    bool high = risk == FreezeRisk::high;
    auto actions =
        h.carryOutFreezePlan(plan, high ? "the computer was close to freezing" : "memory was filling up", high);
    std::string cause = freezeCause(reading, h.swapShort_.growthGB(), h.config_);

    std::vector<std::string> quit, could;
    for (const auto& program : plan.suggest) quit.push_back(format("%@ (%.1f GB)", program.name, program.gb));
    for (const auto& program : plan.couldStop)
        could.push_back(format("stop %@ (idle AI server, %.1f GB)", program.name, program.gb));
    for (auto kind : plan.couldShutDown) could.push_back("shut down the unused " + std::string(label(kind)));
    // The status holds either a list with entries or no value, never an empty list.
    if (could.empty())
        h.status_.couldFree.reset();
    else
        h.status_.couldFree = could;

    // Actions taken while the gate holds the alert back still reach the event log through the
    // other branch; a held-back round without actions leaves no trace.
    if (h.gate_.shouldSend("freeze", true, h.config_.alerts.everyMinutes, t)) {
        std::string text =
            std::string(high ? "The computer is close to freezing" : "Memory is filling up") + ": " + cause + ".";
        if (!actions.empty()) text += " Tolvar " + joined(actions, "; ") + ".";
        if (!could.empty())
            text += " Tolvar can " + joined(could, " and ") + ": run `tolvar free`" +
                    (h.trayShown_ ? " or choose Tolvar's menu → Free Memory Now." : ".");
        if (!quit.empty()) text += " To free more, save your work and quit " + joined(quit, " or ") + ".";
        text += h.leftOpenText();
        if (high)
            h.sendUrgent(text);
        else
            h.sendAlert(text, false);
    } else if (!actions.empty()) {
        h.logEvent(Event::Level::warning, "Freeing memory: " + joined(actions, "; "));
    }
    h.calmAgain(reading, risk, alive);
}

// Returns what was done as phrases the caller joins after "Tolvar". Reporting a hang uses it too,
// with actNow set, as a high risk does here.
std::vector<std::string> Helper::carryOutFreezePlan(const FreezePlan& plan, const std::string& reason, bool actNow) {
    std::vector<std::string> actions;
    // Without the right to put a program back, nothing is slowed on the helper's own.
    for (const auto& program : plan.slowDown) {
        // The order matters: slowDown is tried last, only for a program that can be restored and
        // isn't slowed yet. Only a success is recorded, so calmAgain has just those to put back.
        if (!canRestore_ || slowedNow_.contains(program.pid) || !slowDown(program.pid)) continue;
        slowedNow_[program.pid] = program.name;
        actions.push_back("slowed down " + program.name + ", which was growing fast");
    }
    if (!plan.slowDown.empty()) refreshSlowedRows();

    for (const auto& program : plan.stop) {
        // Announced only for what will really be stopped.
        if (isDesktopPart(program.pid)) continue;
        // A refusal here skips the program for this round, before anything is asked of it.
        if (!headsUpStep("ai:" + std::to_string(program.pid), format("%@ (%.1f GB)", program.name, program.gb),
                         "an idle local AI server, while " + reason, "Stop", actNow))
            continue;
        // Already asked and still finishing: its follow-up goes on as it is.
        if (stops_.holds(program.pid)) continue;
        auto starts = askToStop({program.pid});
        if (starts.empty()) continue;
        noteStopped(program.name, format("an idle local AI server holding %.1f GB while %@", program.gb, reason),
                    program.startedBy);
        addPendingStop(starts, program.name, format("an idle AI server holding %.1f GB while %@", program.gb, reason),
                       "", true);
        actions.push_back(format("asked %@ to stop (idle AI server, %.1f GB)", program.name, program.gb));
    }

    for (auto kind : plan.shutDown) {
        if (!headsUpStep("device:" + std::string(rawValue(kind)), deviceWhat(kind), reason + " and it looks unused",
                         "Shut down", actNow))
            continue;
        shutDownDevice(kind, reason + " and it was unused");
        actions.push_back("shut down the unused " + std::string(label(kind)));
    }
    return actions;
}

Program Helper::programFor(std::int32_t pid, double gb, double cpuPercent) {
    return scanner_.program(PassRow{pid, gb, cpuPercent});
}

// Names at most two items, in the order of the status list; windows are passed over and don't
// count towards the two.
std::string Helper::leftOpenText() const {
    std::vector<std::string> items;
    for (const auto& item : status_.stale) {
        if (item.kind == StaleItem::Kind::window) continue;
        items.push_back(format("%@ (%.1f GB)", item.title, item.gb));
        if (items.size() == 2) break;
    }
    return items.empty() ? std::string() : " Left open and unused: " + joined(items, ", ") + ".";
}

// ---------------------------------------------------------------------------------------------
// Calm again: what was slowed for memory or on request goes back once the machine is calm

void Helper::calmAgain(const SystemSample& reading, FreezeRisk risk, const std::set<std::int32_t>& alive) {
    // Ended programs go first, so their pids are neither put back nor taken as already slowed if
    // the number is used again.
    std::erase_if(slowedNow_, [&](const auto& entry) { return !alive.contains(entry.first); });
    // CPU must be more than 20 points under the configured limit: with a limit of 80, 59 is calm
    // and 60 is not. A program still hung also blocks calm, so those slowed to give it room stay
    // slowed.
    bool calm = risk == FreezeRisk::none && status_.hung.empty() && reading.cpuPercent < config_.calm.cpuPercent - 20;
    // Updated on every call, including those that aren't calm, so that only an unbroken calm spell
    // reaches calmBeforePutBack.
    double calmFor = freeze_.fineFor.update(calm, now());
    if (calmFor >= FreezeWatch::calmBeforePutBack && !slowedNow_.empty()) {
        for (const auto& [pid, name] : slowedNow_) {
            // The seam puts back only the very process it slowed.
            if (putBack(pid))
                logEvent(Event::Level::info, "Things are fine again; put " + name + " back to normal priority");
        }
        slowedNow_.clear();
    }
    refreshSlowedRows();
}

}  // namespace tolvar
