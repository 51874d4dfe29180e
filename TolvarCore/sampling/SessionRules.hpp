#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DeviceKind.hpp"
#include "sampling/KnownTools.hpp"

namespace tolvar {

struct Config;

// The session clean-up's rules for one process found under a coding-agent session. They live
// with the scanner, which asks them once per newly seen process; the clean-up (SessionCleanup)
// offers them under its own name.
struct SessionRules {
    // Whether a process found under a session may ever be stopped by the clean-up: never an
    // app, never a known tool other than a local AI server, never a name the keep, protect or
    // never-calm lists cover.
    static bool mayClean(std::string_view name, const KnownTool* tool, bool isApp, const Config& config);
    static bool mayClean(std::string_view name, const std::optional<KnownTool>& tool, bool isApp, const Config& config);
    // The device kinds a process drives, from words of its name and first six arguments.
    static std::set<DeviceKind> drives(std::string_view name, const std::vector<std::string>& commandLine);
};

}  // namespace tolvar
