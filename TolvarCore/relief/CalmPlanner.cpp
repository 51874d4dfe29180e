#include "relief/CalmPlanner.hpp"

#include <algorithm>

#include "relief/NameRules.hpp"
#include "sampling/SystemSample.hpp"

namespace tolvar {

namespace {

// However long calm.afterMinutes asks for, a Mac hot for a day has its busiest programs calmed.
constexpr double longestCalmWaitMinutes = 1440;

// Removes the automatically calmed entries and gives their pids in ascending order.
std::vector<std::int32_t> takeAutomatic(std::map<std::int32_t, CalmPlanner::Entry>& calmed) {
    std::vector<std::int32_t> pids;
    for (auto it = calmed.begin(); it != calmed.end();) {
        if (it->second.manual) {
            ++it;
            continue;
        }
        pids.push_back(it->first);
        it = calmed.erase(it);
    }
    return pids;
}

}  // namespace

CalmPlanner::Plan CalmPlanner::plan(const SystemSample& sample, const std::vector<Program>& topCPU,
                                    const std::set<std::int32_t>& alive, const Config::Calm& config, Date now) {
    std::erase_if(calmed, [&](const auto& entry) { return !alive.contains(entry.first); });

    Plan result;
    if (!config.enabled) {
        result.restore = takeAutomatic(calmed);
        return result;
    }

    bool critical = sample.thermal == Thermal::critical;
    bool isHot = (config.whenThermal && sample.thermal >= Thermal::serious) || sample.cpuPercent >= config.cpuPercent;
    double hotFor = hot.update(isHot, now);
    bool isCool = !isHot && sample.thermal <= Thermal::fair && config.cpuPercent - 20 > sample.cpuPercent;
    double coolFor = cool.update(isCool, now);

    // Calming is tied to the hot condition itself: with afterMinutes at 0 or less the timer alone
    // would be met on every reading, calming even when cool and never putting anything back.
    double wait = settingWithin(config.afterMinutes, 0, longestCalmWaitMinutes) * 60;
    bool timeToCalm = isHot && (hotFor >= wait || (config.whenThermal && critical));
    if (timeToCalm) {
        long automatic = std::count_if(calmed.begin(), calmed.end(), [](const auto& e) { return !e.second.manual; });
        long slots = std::max(0L, static_cast<long>(config.maxPrograms) - automatic);
        for (const Program& p : topCPU) {
            if (static_cast<long>(result.calm.size()) >= slots) break;
            if (p.cpuPercent < config.programCPUPercent || calmed.contains(p.pid) ||
                nameContainsAny(p.name, config.never))
                continue;
            calmed[p.pid] = Entry{p.name, false};
            result.calm.push_back(p);
        }
        return result;
    }
    if (coolFor >= coolSeconds) result.restore = takeAutomatic(calmed);
    return result;
}

void CalmPlanner::manual(std::int32_t pid, const std::string& name, bool on) {
    if (on)
        calmed[pid] = Entry{name, true};
    else
        calmed.erase(pid);
}

}  // namespace tolvar
