#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/DeviceKind.hpp"
#include "sampling/SessionChild.hpp"
#include "sampling/SessionRules.hpp"
#include "sessions/Leftover.hpp"

namespace tolvar {

// What one reading of the clean-up decided.
struct CleanupPlan {
    std::vector<SessionChild> stop;              // quiet long enough, clean-up on: stop now
    std::map<DeviceKind, std::string> shutDown;  // devices to shut down, with the session's name
    std::vector<Leftover> leftovers;             // the rows to show, sorted
    std::vector<SessionChild> wouldStop;         // quiet long enough, clean-up off: only advise
    bool operator==(const CleanupPlan&) const = default;
};

// The clean-up after finished coding-agent sessions: which programs and devices a session left
// behind, and when they have been quiet long enough to go. It remembers between readings when
// each session ended, when each child was last busy and which session drives each device; it
// stops nothing itself. Its rules for a single process (mayClean, drives) are shared with the
// process scanner, which sits below it.
class SessionCleanup : public SessionRules {
public:
    // One reading: the session children in the scanner's order, the sessions still running, the
    // device kinds running, when each device's app was last in front.
    CleanupPlan update(const std::vector<SessionChild>& children, const std::set<std::int32_t>& liveSessions,
                       const std::set<DeviceKind>& devicesRunning, const std::map<DeviceKind, Date>& lastFront,
                       const Config::Cleanup& config, Date now);

    const std::map<std::int32_t, Date>& ended() const { return ended_; }
    const std::map<DeviceKind, std::int32_t>& deviceOwner() const { return deviceOwner_; }

private:
    std::map<std::int32_t, Date> ended_;
    std::map<std::int32_t, std::string> sessionNames_;
    std::map<std::int32_t, Date> lastBusy_;
    std::map<DeviceKind, std::int32_t> deviceOwner_;
};

}  // namespace tolvar
