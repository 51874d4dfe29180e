#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "sessions/AgentSession.hpp"

namespace tolvar {

// Claude Code deletes conversations older than a number of days for good, and the Claude app its
// own sessions likewise. This reads those periods, finds the listed sessions Claude will soon
// delete, and can lengthen the period in every configuration folder.
struct ClaudeCleanup {
    // Days before Claude's own deadline in which a session counts as at risk.
    static constexpr double warnDays = 5;

    // How long Claude keeps conversations, in days: `code` for Claude Code, `app` for the app.
    struct Period {
        double code = 30;
        double app = 30;
        bool operator==(const Period&) const = default;
    };

    // ".claude/settings.json" in the user's home folder.
    static std::string settingsURL();
    // The periods a settings file sets; 30 days for anything missing, damaged or not above 0.
    static Period periodDays(const std::string& settingsFile);
    // The period of each other configuration folder that a session names.
    static std::map<std::string, Period> otherPeriods(const std::vector<AgentSession>& sessions);
    // The Claude app and Claude Code sessions that will be deleted within `warnDays`, oldest first.
    static std::vector<AgentSession> atRisk(const std::vector<AgentSession>& sessions, Period period,
                                            const std::map<std::string, Period>& others, Date now);
    // Sets the period in "settings.json" of each folder; gives the settings files it could not write.
    static std::vector<std::string> setPeriodEverywhere(int days, const std::vector<std::string>& folders);
    // Sets `cleanupPeriodDays` (and `desktopSessionCleanupPeriodDays` when present), keeping every
    // other key. A file that is not a JSON object is never overwritten.
    static bool setPeriod(int days, const std::string& settingsFile);
};

}  // namespace tolvar
