#pragma once
#include <map>
#include <string>

#include "foundation/Date.hpp"

namespace tolvar {

// Spaces repeats of one and the same warning, per key.
struct AlertGate {
    std::map<std::string, Date> lastSent;  // key -> when an alert with it was last let through

    // With active off the key is forgotten (so it passes at once when it comes back) and the
    // answer is no. With active on it passes when never sent or at least everyMinutes ago.
    bool shouldSend(const std::string& key, bool active, double everyMinutes, Date now);
};

}  // namespace tolvar
