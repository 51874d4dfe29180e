// A project's package.json, read when proposing services.
#include <algorithm>

#include "FuzzCheck.hpp"
#include "services/ProjectScripts.hpp"

using namespace tolvar;

// Proposes scripts from the input with yarn as the runner, then works out each name's first
// segment separately and looks it up among the runnable names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& names = ProjectScripts::runnable();
    for (const auto& script : ProjectScripts::fromPackageJSON(fuzz::text(data, size), "yarn")) {
        fuzz::check(script.command.size() == 2 && script.command[0] == "yarn" && script.command[1] == script.name,
                    "the runner and the key");
        auto start = script.name.find_first_not_of(':');
        fuzz::check(start != std::string::npos, "a key of colons only is not proposed");
        // For ":dev:web", start is 1 and the next colon is at 4, so the segment is "dev". With no
        // later colon, substr runs to the end of the name.
        auto segment = script.name.substr(start, script.name.find(':', start) - start);
        fuzz::check(std::find(names.begin(), names.end(), segment) != names.end(), "only runnable scripts");
    }
    return 0;
}
