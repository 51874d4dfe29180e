#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

// Remembers since when each big background program has sat idle, and says which have been idle
// long enough to stop (agents.stopIdle on) or to mention.
struct IdleTracker {
    std::map<std::int32_t, Date> idleSince;

    // Whether the program counts as idle now: not an app, at least idleMinGB, not protected, and
    // below idleCPUPercent.
    static bool countsAsIdle(const Program& program, const Config::Agents& config);

    // Tracks the programs and, with stopIdle on, returns those idle for idleHours (each once: it
    // is forgotten and starts over). In the given order.
    std::vector<Program> update(const std::vector<Program>& programs, const Config::Agents& config, Date now);

    // The tracked programs idle for idleHours or more, in the given order; changes nothing.
    std::vector<Program> idleTooLong(const std::vector<Program>& programs, const Config::Agents& config,
                                     Date now) const;

    // Seconds the program has sat idle; absent when it is not tracked.
    std::optional<double> idleFor(std::int32_t pid, Date now) const;
};

}  // namespace tolvar
