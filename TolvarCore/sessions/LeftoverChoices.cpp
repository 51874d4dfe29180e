/*
 * Groups, names, sums and filters lists of leftover processes. The functions keep no state, so the
 * caller must hand the `named` set of one suggest call to the next as `namedBefore`. Grouping goes
 * by session name, while mayGo matches sessions by number.
 */
#include "sessions/LeftoverChoices.hpp"

#include <algorithm>

#include "foundation/Text.hpp"

namespace tolvar {

std::vector<LeftoverChoices::Group> LeftoverChoices::bySession(const std::vector<SessionChild>& children) {
    std::vector<Group> groups;
    for (const auto& child : children) {
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == child.sessionName; });
        if (it == groups.end())
            groups.push_back({child.sessionName, {child}});
        else
            it->second.push_back(child);
    }
    return groups;
}

std::string LeftoverChoices::namesText(const std::vector<SessionChild>& children) {
    std::vector<std::string> names;
    for (const auto& child : children)
        if (std::find(names.begin(), names.end(), child.name) == names.end()) names.push_back(child.name);
    return joinedWithMore(names, 4);
}

double LeftoverChoices::gbSum(const std::vector<SessionChild>& children) {
    double gb = 0;
    for (const auto& child : children) gb += child.gb;
    return gb;
}

std::set<std::int32_t> LeftoverChoices::mayGo(const std::vector<SessionChild>& planned,
                                              const std::vector<SessionChild>& found, double busyCPUPercent) {
    std::set<std::int32_t> sessions, pids, out;
    for (const auto& child : planned) {
        sessions.insert(child.session);
        pids.insert(child.pid);
    }
    // A planned process absent from `found` is left out of the result.
    for (const auto& child : found) {
        if (!sessions.contains(child.session)) continue;
        // With a limit of 5, a helper at 4.9 may go and one at 5 stays unless planned.
        bool quietHelper = !child.stoppable && child.cpuPercent < busyCPUPercent;
        if (pids.contains(child.pid) || quietHelper) out.insert(child.pid);
    }
    return out;
}

LeftoverChoices::Suggestions LeftoverChoices::suggest(const std::vector<SessionChild>& wouldStop,
                                                      const std::set<std::int32_t>& namedBefore) {
    Suggestions out;
    // `named` is rebuilt, not extended: {1, 2} before and 2, 3 now give fresh 3 and named {2, 3},
    // so 1 counts as fresh if it returns.
    for (const auto& child : wouldStop) {
        if (!namedBefore.contains(child.pid)) out.fresh.push_back(child);
        out.named.insert(child.pid);
    }
    return out;
}

}  // namespace tolvar
