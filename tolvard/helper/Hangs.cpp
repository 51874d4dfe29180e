#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include <unistd.h>

#include <algorithm>

#include "foundation/Text.hpp"
#include "platform/HangProbe.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "relief/FreezePlan.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {
// How long a program may keep its main thread stopped before it counts as not answering now.
constexpr double probeSeconds = 2;
constexpr double busyCPUPercent = 90;
constexpr double roomCPUPercent = 50;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Hang checks. Linux has no accessibility interface to ask an app for an answer: an app that
// keeps its main thread stopped or in uninterruptible sleep for the whole probe does not answer.
// No window can be looked up either, so no front window and no window lists are gathered, and
// no permission is needed (the state "needsPermission" never arises here).

std::vector<std::int32_t> Helper::regularApps() {
    // The programs desktop entries start, without their own helpers (whose parent is one too).
    const pid_t self = getpid();
    std::vector<std::int32_t> apps;
    for (const auto& row : scanner_.lastPass()) {
        if (row.pid == self || !scanner_.identity(row.pid).isApp) continue;
        auto parent = scanner_.parent(row.pid);
        if (parent && scanner_.identity(*parent).isApp) continue;
        apps.push_back(row.pid);
    }
    return apps;
}

bool Helper::isWindowTool(std::int32_t pid) {
    const auto& tool = scanner_.identity(pid).tool;
    return tool && tool->kind != ToolKind::aiServer;
}

void Helper::hangsStep() { step<HangsStep>().run(*this); }

void Helper::HangsStep::run(Helper& h) {
    if (!h.config_.freeze.watchHangs) {
        h.status_.hangWatch = HangWatch::off;
        h.status_.hung.clear();
        return;
    }
    h.status_.hangWatch = HangWatch::on;
    if (state.running) return;
    state.running = true;

    std::vector<std::int32_t> apps = h.regularApps();
    ++state.checks;
    std::vector<std::int32_t> toCheck;
    auto watching = state.hangs.watching();
    for (std::int32_t pid : apps)
        if (state.checks % 3 == 1 || watching.contains(pid)) toCheck.push_back(pid);

    auto probe = h.answers_;
    auto check = [probe, toCheck] {
        std::set<std::int32_t> stuck, answeredNow;
        for (std::int32_t pid : toCheck) (probe(pid, probeSeconds) ? answeredNow : stuck).insert(pid);
        return std::make_pair(stuck, answeredNow);
    };
    if (!h.queue_) {  // in-process: the probes run right here
        auto [stuck, answeredNow] = check();
        h.updateHangs(apps, stuck, answeredNow);
        return;
    }
    if (!state.queue) state.queue = std::make_shared<SerialQueue>("tolvar.hangs");
    std::weak_ptr<int> life = state.life;
    auto brain = h.queue_;
    state.queue->async([&h, check, apps, life, brain] {
        auto answers = check();
        brain->async([&h, answers, apps, life] {
            if (life.expired()) return;
            h.updateHangs(apps, answers.first, answers.second);
        });
    });
}

void Helper::updateHangs(const std::vector<std::int32_t>& apps, const std::set<std::int32_t>& stuck,
                         const std::set<std::int32_t>& answeredNow) {
    auto& checks = step<HangsStep>().state;
    checks.running = false;
    std::set<std::int32_t> running(apps.begin(), apps.end());
    std::erase_if(checks.answered, [&](std::int32_t pid) { return !running.contains(pid); });
    checks.answered.insert(answeredNow.begin(), answeredNow.end());
    // An app that never answered is never counted: it may simply never have been looked at.
    std::set<std::int32_t> counted;
    for (std::int32_t pid : stuck)
        if (checks.answered.contains(pid)) counted.insert(pid);
    auto changes = checks.hangs.update(counted, config_.freeze.hangSeconds, now());
    for (std::int32_t pid : changes.recovered)
        logEvent(Event::Level::info, scanner_.identity(pid).name + " is responding again");
    for (std::int32_t pid : changes.hung) reportHang(pid);
    status_.hung.clear();
    for (std::int32_t pid : checks.hangs.stuck()) status_.hung.push_back(hungRow(pid));
}

std::pair<double, double> Helper::passFigures(std::int32_t pid) const {
    for (const auto& row : scanner_.lastPass())
        if (row.pid == pid) return {row.gb, row.cpu};
    return {0, 0};
}

Program Helper::hungProgram(std::int32_t pid) {
    auto [gb, cpu] = passFigures(pid);
    Program program = programFor(pid, gb, cpu);
    if (program.name.empty()) program.name = scanner_.identity(pid).name;  // the name as the scanner knows it
    return program;
}

void Helper::reportHang(std::int32_t pid) {
    Program program = hungProgram(pid);
    std::vector<std::string> notes;
    std::string cause;
    if (status_.system.memoryPressure != MemoryPressure::normal || status_.freezeRisk != FreezeRisk::none) {
        cause = "Memory is running out, which stalls apps.";
        std::set<std::int32_t> slowed;
        for (const auto& [slowedPid, name] : slowedNow_) slowed.insert(slowedPid);
        FreezePlan plan = planFreeze(FreezeRisk::high, {}, status_.tools, status_.devices,
                                     withoutDesktop(status_.topMemory), slowed, config_);
        notes = carryOutFreezePlan(plan, program.name + " stopped responding", true);
    } else if (program.cpuPercent >= busyCPUPercent) {
        cause = format("It's busy (%.0f%% CPU), probably working through something big.", program.cpuPercent);
    } else {
        cause = "It's waiting on something (disk, network or another program).";
    }

    // Room for it: the other busy programs go to the background, when they can be put back.
    bool slowedAny = false;
    for (const auto& other : status_.topCPU) {
        if (!canRestore_ || other.pid == pid || other.cpuPercent < roomCPUPercent || slowedNow_.contains(other.pid))
            continue;
        bool never = std::any_of(config_.calm.never.begin(), config_.calm.never.end(),
                                 [&](const std::string& n) { return containsIgnoringCase(other.name, n); });
        if (never || !slowDown(other.pid)) continue;
        slowedNow_[other.pid] = other.name;
        slowedAny = true;
        notes.push_back("slowed down " + other.name + " to give it room");
    }
    if (slowedAny) refreshSlowedRows();

    std::string text = format("%@ isn't responding (%.0f s). It's using %.1f GB and %.0f%% CPU. ", program.name,
                              config_.freeze.hangSeconds, program.gb, program.cpuPercent) +
                       cause;
    if (!notes.empty()) text += " Tolvar " + joined(notes, "; ") + ".";
    text += " Give it a minute; if it doesn't come back, force quit it from Tolvar (unsaved work in it is lost).";
    sendAlert(text, false);
}

HungApp Helper::hungRow(std::int32_t pid) {
    return HungApp{hungProgram(pid), step<HangsStep>().state.hangs.stuckFor(pid, now()).value_or(0)};
}

}  // namespace tolvar
