/*
 * Keeps a start date for each program that counts as idle and compares its age with the configured
 * hours. update must run first on each reading, since idleTooLong and idleFor rely on the dates it
 * leaves.
 */
#include "relief/IdleTracker.hpp"

#include <set>

#include "relief/NameRules.hpp"

namespace tolvar {

bool IdleTracker::countsAsIdle(const Program& program, const Config::Agents& config) {
    return !program.isApp && program.gb >= config.idleMinGB && !nameContainsAny(program.name, config.protect) &&
           program.cpuPercent < config.idleCPUPercent;
}

std::vector<Program> IdleTracker::update(const std::vector<Program>& programs, const Config::Agents& config, Date now) {
    std::set<std::int32_t> present;
    for (const Program& p : programs) present.insert(p.pid);
    std::erase_if(idleSince, [&](const auto& entry) { return !present.contains(entry.first); });

    std::vector<Program> toStop;
    for (const Program& p : programs) {
        if (!countsAsIdle(p, config)) {
            // One reading that doesn't count as idle ends the period; the next idle one starts
            // again from zero.
            idleSince.erase(p.pid);
            continue;
        }
        Date start = idleSince.try_emplace(p.pid, now).first->second;
        // With idleHours at 2 a program qualifies from 7200 s on. With stopIdle off the date
        // stays, so idleTooLong can still list the program.
        if (config.stopIdle && now - start >= config.idleHours * 3600) {
            toStop.push_back(p);
            idleSince.erase(p.pid);
        }
    }
    return toStop;
}

std::vector<Program> IdleTracker::idleTooLong(const std::vector<Program>& programs, const Config::Agents& config,
                                              Date now) const {
    std::vector<Program> result;
    for (const Program& p : programs) {
        auto it = idleSince.find(p.pid);
        // Idleness isn't tested again here: a date in the map means the last update found the
        // program idle.
        if (it != idleSince.end() && now - it->second >= config.idleHours * 3600) result.push_back(p);
    }
    return result;
}

std::optional<double> IdleTracker::idleFor(std::int32_t pid, Date now) const {
    auto it = idleSince.find(pid);
    if (it == idleSince.end()) return std::nullopt;
    return now - it->second;
}

}  // namespace tolvar
