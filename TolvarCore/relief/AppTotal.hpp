#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// The memory of one app bundle and every process that runs from inside it (helpers, renderers,
// plug-ins). JSON keys "bundle", "name", "pid" (left out when absent), "processes", "gb".
struct AppTotal {
    std::string bundle;               // path of the bundle (ending in ".app"), or of a desktop app's install folder
    std::string name;                 // its folder name without ".app"
    std::optional<std::int32_t> pid;  // the running application's own process, when known
    int processes = 0;
    double gb = 0;

    // One process row as the app totals need it.
    struct Row {
        std::int32_t pid = 0;
        double gb = 0;
        std::string path;  // the executable's path
    };

    template <class T, class F>
    static void eachField(T& t, F&& f) {
        f("bundle", t.bundle);
        f("name", t.name);
        f("pid", t.pid);
        f("processes", t.processes);
        f("gb", t.gb);
    }

    bool operator==(const AppTotal&) const = default;
};

void to_json(nlohmann::json& j, const AppTotal& total);
void from_json(const nlohmann::json& j, AppTotal& total);

// The outermost app bundle of an executable path (so a helper app inside an app belongs to the
// app), else the app a desktop entry makes of it (its own install folder, or its program when
// it has none); none for a path that is not an app path.
struct AppBundle {
    std::string path;
    std::string name;
    bool operator==(const AppBundle&) const = default;
};
std::optional<AppBundle> appBundle(std::string_view executablePath);

// Memory per app bundle, largest first, equal sizes by name (plain text order), then first seen.
// The app's pid comes from appPids (bundle path to pid), never from the rows.
std::vector<AppTotal> totalsByApp(const std::vector<AppTotal::Row>& rows,
                                  const std::map<std::string, std::int32_t>& appPids);

}  // namespace tolvar
