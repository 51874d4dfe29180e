/*
 * Names the command that rebuilds a project from the lock files found on disk. commands asks
 * command about up to three folders for each build and gathers the distinct answers, which words
 * then joins for a sentence.
 */
#include "disk/RebuildHint.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "foundation/Files.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::RebuildHint {

namespace {

// In the order asked: a folder with two lock files is most likely moving to the first one.
constexpr std::pair<std::string_view, std::string_view> lockFiles[] = {
    {"pnpm-lock.yaml", "pnpm install"}, {"yarn.lock", "yarn install"},        {"bun.lockb", "bun install"},
    {"bun.lock", "bun install"},        {"package-lock.json", "npm install"}, {"npm-shrinkwrap.json", "npm install"},
    {"Cargo.lock", "cargo build"},      {"Cargo.toml", "cargo build"},        {"pubspec.lock", "flutter pub get"},
    {"Podfile.lock", "pod install"},    {"Gemfile.lock", "bundle install"},   {"uv.lock", "uv sync"},
    {"poetry.lock", "poetry install"},  {"Pipfile.lock", "pipenv install"},   {"composer.lock", "composer install"},
    {"mix.lock", "mix deps.get"},
};

}  // namespace

std::optional<std::string> command(const std::string& folder) {
    // Neither names a project folder; "." would test whatever directory the process happens to run
    // in.
    if (folder.empty() || folder == ".") return std::nullopt;
    // The table's order decides: a folder with both pnpm-lock.yaml and package-lock.json gives
    // pnpm install.
    for (const auto& [file, tool] : lockFiles)
        if (fileExists(joinPath(folder, std::string(file)))) return std::string(tool);
    return std::nullopt;
}

std::vector<std::string> commands(const std::vector<BuildFolder>& builds, const std::string& top) {
    std::vector<std::string> found;
    for (const auto& build : builds) {
        std::optional<std::string> tool;
        // The first folder with an answer wins. For a build at /w/app/build with its only lock
        // file in /w, the parent /w/app gives none, and the answer comes from top when that is /w.
        for (const std::string& folder : {parentFolder(build.path), build.projectPath, top})
            if (!tool) tool = command(folder);
        if (tool && std::find(found.begin(), found.end(), *tool) == found.end()) found.push_back(*tool);
    }
    return found;
}

std::string words(const std::vector<std::string>& commands) {
    std::string out;
    for (const auto& c : commands) out += (out.empty() ? "`" : " or `") + c + "`";
    return out;
}

}  // namespace tolvar::RebuildHint
