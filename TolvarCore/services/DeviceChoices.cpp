/*
 * Filters device kinds by set membership and keeps no state; what was already suggested is
 * remembered by handing `named` back in as `namedBefore`.
 */
#include "services/DeviceChoices.hpp"

namespace tolvar {

std::set<DeviceKind> DeviceChoices::stillIdle(const std::set<DeviceKind>& running,
                                              const std::map<DeviceKind, double>& idleFor) {
    std::set<DeviceKind> idle;
    for (auto kind : running) {
        auto it = idleFor.find(kind);
        // Exactly 60 seconds counts as idle. A running kind missing from idleFor has unknown use
        // and is left out.
        if (it != idleFor.end() && it->second >= 60) idle.insert(kind);
    }
    return idle;
}

DeviceChoices::Suggestions DeviceChoices::suggest(const std::set<DeviceKind>& running,
                                                  const std::vector<DeviceKind>& idleTooLong, bool stopIdle,
                                                  const std::set<DeviceKind>& namedBefore) {
    std::set<DeviceKind> due;
    if (!stopIdle)
        for (auto kind : idleTooLong)
            if (running.contains(kind)) due.insert(kind);
    Suggestions out;
    for (auto kind : due) {
        // Built from the due kinds alone, so a kind that stops being due drops out and counts as
        // fresh the next time. If A and B are due and A was named before, named is A and B, fresh
        // is B.
        out.named.insert(kind);
        if (!namedBefore.contains(kind)) out.fresh.insert(kind);
    }
    return out;
}

}  // namespace tolvar
