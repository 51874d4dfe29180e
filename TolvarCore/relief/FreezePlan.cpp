/*
 * Turns a freeze risk into lists of programs and devices to slow down, stop, shut down or offer to
 * the user. Nothing is stopped or slowed here. Idle servers and devices are collected first, then
 * the settings decide whether they are acted on or only offered. App suggestions come last because
 * they leave out whatever is already on the server lists.
 */
#include "relief/FreezePlan.hpp"

#include <algorithm>

#include "foundation/Config.hpp"
#include "relief/NameRules.hpp"
#include "sampling/KnownTools.hpp"

namespace tolvar {

FreezePlan planFreeze(FreezeRisk risk, const std::vector<Grower>& growers, const std::vector<ToolUsage>& tools,
                      const std::vector<DeviceStatus>& devices, const std::vector<Program>& topMemory,
                      const std::set<std::int32_t>& alreadySlowed, const Config& config) {
    FreezePlan plan;
    if (risk == FreezeRisk::none || !config.freeze.enabled) return plan;

    // At high risk a third of the growth is enough: with growthGB at 3, a program counts from 1 GB
    // on.
    double threshold = risk == FreezeRisk::high ? config.freeze.growthGB / 3 : config.freeze.growthGB;
    for (const Grower& g : growers) {
        // Growers are taken in the order given, so the first three that qualify fill the list.
        if (plan.slowDown.size() >= 3) break;
        if (g.growthGB >= threshold && !alreadySlowed.contains(g.program.pid) &&
            !nameContainsAny(g.program.name, config.calm.never))
            plan.slowDown.push_back(g.program);
    }

    std::vector<Program> idleServers;
    for (const ToolUsage& tool : tools) {
        if (tool.kind != ToolKind::aiServer || tool.idleSeconds < config.freeze.idleServerMinutes * 60) continue;
        // A protected tool name shields all of the tool's processes, whatever they are called
        // themselves.
        bool toolProtected = nameContainsAny(tool.name, config.agents.protect);
        for (const Program& p : tool.top) {
            if (p.isApp || p.gb < 0.5 || toolProtected || nameContainsAny(p.name, config.agents.protect)) continue;
            idleServers.push_back(p);
        }
    }

    // Below high risk the longer limit applies: with 10 and 30 minutes, early risk waits for 30
    // and high risk for 10.
    double idleMinutes = risk == FreezeRisk::high
                             ? config.freeze.idleDeviceMinutes
                             : std::max(config.freeze.idleDeviceMinutes, config.devices.idleMinutes);
    std::vector<DeviceKind> idleDevices;
    for (const DeviceStatus& d : devices)
        if (d.idleSeconds >= idleMinutes * 60) idleDevices.push_back(d.kind);

    // Devices are shut down only when both stopIdle settings are on, while servers depend on the
    // freeze setting alone.
    if (config.freeze.stopIdle) {
        plan.stop = idleServers;
        if (config.devices.stopIdle)
            plan.shutDown = idleDevices;
        else
            plan.couldShutDown = idleDevices;
    } else {
        plan.couldStop = idleServers;
        plan.couldShutDown = idleDevices;
    }

    auto stopping = [&](std::int32_t pid) {
        auto has = [&](const std::vector<Program>& list) {
            return std::any_of(list.begin(), list.end(), [&](const Program& p) { return p.pid == pid; });
        };
        return has(plan.stop) || has(plan.couldStop);
    };
    for (const Program& p : topMemory) {
        if (plan.suggest.size() >= 2) break;
        if (p.isApp && p.gb >= 1 && !stopping(p.pid)) plan.suggest.push_back(p);
    }
    return plan;
}

}  // namespace tolvar
