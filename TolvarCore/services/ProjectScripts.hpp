#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// A command a project folder's usual files propose as one of its servers or workers.
struct ProjectScript {
    std::string name;
    std::vector<std::string> command;
    std::string source;  // the file that proposed it

    // name + "|" + the command words joined with spaces
    std::string id() const;
    bool operator==(const ProjectScript&) const = default;
};

// Proposals for a new service: what a project folder's files suggest, and typical services.
// Reads a few files of the folder; writes nothing, reports nothing.
namespace ProjectScripts {

struct Example {
    std::string title;
    std::string name;
    std::string command;
    bool operator==(const Example&) const = default;
};
const std::vector<Example>& examples();

// The script names worth running, most likely first.
const std::vector<std::string>& runnable();

// Procfile, package.json scripts, one compose file, then the fixed files, in that order.
std::vector<ProjectScript> find(const std::string& folder);

// ---- the steps on bytes ----
// The proposals of a Procfile's bytes; none when they are not UTF-8.
std::vector<ProjectScript> fromProcfile(std::string_view bytes);
// The runnable scripts of a package.json's bytes run with the runner ("npm", "pnpm", "yarn",
// "bun"); none unless "scripts" is an object of texts only.
std::vector<ProjectScript> fromPackageJSON(std::string_view bytes, const std::string& runner);

}  // namespace ProjectScripts
}  // namespace tolvar
