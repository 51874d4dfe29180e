#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "relief/FrontTracker.hpp"
#include "relief/StaleItem.hpp"

namespace tolvar {

// Finds work left idle for hours that still holds memory: coding-agent sessions, apps nobody
// brought to the front, and windows nobody looked at (these two only while the front tracker has
// a source). The user decides what to close.
struct StaleWork {
    // One coding-agent session.
    struct Session {
        std::int32_t pid = 0;
        std::string label;  // the tool's name, " in " and the folder label, or the tool's name alone
        double gb = 0;
        double swappedGB = 0;
        double idleSeconds = 0;
        bool operator==(const Session&) const = default;
    };
    // One running app.
    struct App {
        std::int32_t pid = 0;
        std::string name;
        double gb = 0;
        double swappedGB = 0;
        bool operator==(const App&) const = default;
    };

    // The stale items, most swapped first, then largest, then longest idle; items equal on all
    // three keep the order they were made in: sessions (tools in the order first seen), then each
    // app followed by its windows (by window id).
    static std::vector<StaleItem> find(const std::vector<Session>& sessions, const std::vector<App>& apps,
                                       const FrontTracker& fronts, const std::set<std::int32_t>& watchWindows,
                                       std::optional<std::int32_t> frontmost, const Config::Stale& config, Date now);

    // The short name of a working folder: the last component, or "project › worktree" for a
    // folder inside a project's ".claude/worktrees".
    static std::string folderLabel(std::string_view path);
};

}  // namespace tolvar
