#pragma once
#include <optional>
#include <set>
#include <string_view>
#include <vector>
#include <string>

#include "sampling/KnownTools.hpp"
#include "services/DeviceKind.hpp"

namespace tolvar {

struct Config;

// The clean-up after finished coding-agent sessions.
class SessionCleanup {
public:
    // Whether a process found under a session may ever be stopped by this clean-up: never an
    // app, never a known tool other than a local AI server, never a name the keep, protect or
    // never-calm lists cover.
    static bool mayClean(std::string_view name, const KnownTool* tool, bool isApp, const Config& config);
    static bool mayClean(std::string_view name, const std::optional<KnownTool>& tool, bool isApp,
                         const Config& config);
    // The device kinds a process drives, from words of its name and first six arguments.
    static std::set<DeviceKind> drives(std::string_view name, const std::vector<std::string>& commandLine);
};

}  // namespace tolvar
