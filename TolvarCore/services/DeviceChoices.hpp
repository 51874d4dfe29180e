#pragma once
#include <map>
#include <set>
#include <vector>

#include "foundation/DeviceKind.hpp"

namespace tolvar {

// What the devices step makes of one look at the running simulators and emulators, once the
// kinds due have been announced or shut down.
struct DeviceChoices {
    // The kinds whose announced shut-down still stands: running and unused for a minute at least
    // (`idleFor` holds the kinds whose use is known). The others' announcements lapse.
    static std::set<DeviceKind> stillIdle(const std::set<DeviceKind>& running,
                                          const std::map<DeviceKind, double>& idleFor);

    struct Suggestions {
        std::set<DeviceKind> fresh;  // to name in a suggestion now
        std::set<DeviceKind> named;  // named this idle spell, fresh ones included
        bool operator==(const Suggestions&) const = default;
    };
    // Kinds idle too long while the helper may not shut them down itself: each is named once per
    // idle spell, and named again only after it was in use or gone.
    static Suggestions suggest(const std::set<DeviceKind>& running, const std::vector<DeviceKind>& idleTooLong,
                               bool stopIdle, const std::set<DeviceKind>& namedBefore);
};

}  // namespace tolvar
