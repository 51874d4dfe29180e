/*
 * Finds the configuration folders and builds the command that resumes a conversation in one of
 * them. folders gathers candidates from the environment, the home folder and the shell start-up
 * files, whose text goes through assignedValues and then expand, and filters them all in one last
 * loop. The order of gathering matters: when several paths lead to one folder, the first is the
 * one that is kept. projectFolders builds on that result.
 */
#include "sessions/ClaudeConfig.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcessRunner.hpp"
#include "services/RunningServers.hpp"

namespace tolvar {

namespace {

constexpr std::string_view variable = "CLAUDE_CONFIG_DIR";

// "." and ".." worked out and no trailing slash; links kept.
std::string standardized(const std::string& path) {
    // For example "/a/./b/../c/" becomes "/a/c/" and then "/a/c"; a lone "/" stays.
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Serves for comparing folders, not for showing them. A path that can't be resolved is compared by
// its tidied spelling.
std::string canonical(const std::string& path) { return folders::realPath(path).value_or(standardized(path)); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view line) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    return line;
}

// Appends each value found on one line. `from` moves past every occurrence handled, so the loop
// ends and a line with two assignments gives both values.
void valuesInLine(std::string_view line, std::vector<std::string>& out) {
    size_t from = 0;
    while (true) {
        size_t at = line.find(variable, from);
        if (at == std::string_view::npos) return;
        size_t after = at + variable.size();
        from = after;
        if (at > 0 && (line[at - 1] == '$' || line[at - 1] == '{')) continue;  // a reference, not an assignment
        if (after >= line.size()) return;
        size_t start;
        if (line[after] == '=') {
            start = after + 1;
        } else if (isBlank(line[after])) {  // fish: set -gx NAME value
            start = after;
            while (start < line.size() && isBlank(line[start])) ++start;
        } else {
            // Something else follows the name, as in CLAUDE_CONFIG_DIR_OLD, so this is a different
            // variable or a bare mention.
            continue;
        }
        std::string_view value;
        if (start < line.size() && (line[start] == '"' || line[start] == '\'')) {
            // Only the same kind of quote closes the value, so blanks and the other quote may
            // stand inside it. Without a closing quote the value runs to the end of the line.
            size_t close = line.find(line[start], start + 1);
            size_t end = close == std::string_view::npos ? line.size() : close;
            value = line.substr(start + 1, end - start - 1);
            from = close == std::string_view::npos ? line.size() : close + 1;
        } else {
            // Quotes and ")" end a bare value because the assignment may sit inside an alias or a
            // subshell: alias w='CLAUDE_CONFIG_DIR=~/.claude-w claude' gives ~/.claude-w.
            size_t end = line.find_first_of(" \t;'\")", start);
            if (end == std::string_view::npos) end = line.size();
            value = line.substr(start, end - start);
            from = end;
        }
        if (!value.empty() && !value.starts_with("$(")) out.emplace_back(value);
    }
}

}  // namespace

const std::vector<std::string>& ClaudeConfig::startupFiles() {
    static const std::vector<std::string> files{
        ".zshrc",        ".zprofile", ".zshenv",       ".bashrc",
        ".bash_profile", ".profile",  ".bash_aliases", ".config/fish/config.fish",
        ".aliases"};
    return files;
}

std::vector<std::string> ClaudeConfig::assignedValues(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& raw : splitLines(text)) {
        std::string_view line = trimBlanks(raw);
        if (!line.empty() && line.front() != '#') valuesInLine(line, out);
    }
    return out;
}

// With the home folder "/home/u", "${HOME}/x", "$HOME/x", "~/x" and plain "x" all become
// "/home/u/x". The cut lengths 7, 5 and 1 remove just the prefix and leave the slash after it.
std::string ClaudeConfig::expand(std::string_view value, const std::string& home) {
    std::string v(value);
    if (v.starts_with("${HOME}")) v = home + v.substr(7);
    if (v.starts_with("$HOME")) v = home + v.substr(5);
    if (v == "~")
        v = home;
    else if (v.starts_with("~/"))
        v = home + v.substr(1);
    if (v.starts_with("/")) return v;
    return joinPath(home, v);
}

std::vector<std::string> ClaudeConfig::folders(const std::string& home, const Environment& environment) {
    std::string fallback = joinPath(home, ".claude");
    std::vector<std::string> result{fallback};
    // Holds the default folder from the start, so a link or a setting that leads back to it is not
    // listed again.
    std::set<std::string> taken{canonical(fallback)};

    std::vector<std::string> candidates;
    // An empty variable counts as unset; expanding it would name the home folder itself.
    if (auto it = environment.find(std::string(variable)); it != environment.end() && !it->second.empty())
        candidates.push_back(expand(it->second, home));

    // A real folder before a link to it, so the link is the one dropped as a duplicate.
    std::vector<std::string> links;
    for (const auto& entry : folders::list(home)) {  // in name order
        // ".claude" is already in the result, and the ".claude.json" prefix also leaves out names
        // such as ".claude.json.backup".
        if (!entry.name.starts_with(".claude") || entry.name == ".claude" || entry.name.starts_with(".claude.json"))
            continue;
        (entry.link ? links : candidates).push_back(joinPath(home, entry.name));
    }
    candidates.insert(candidates.end(), links.begin(), links.end());

    for (const auto& file : startupFiles()) {
        auto text = readFile(joinPath(home, file));
        if (!text || decodeUTF8Lossy(*text) != *text) continue;  // missing or not UTF-8 text
        for (const auto& value : assignedValues(*text)) candidates.push_back(expand(value, home));
    }

    for (const auto& candidate : candidates) {
        // Tested before the folder is marked as taken, so only folders that pass enter the set.
        if (!isDirectory(joinPath(candidate, "projects"))) continue;
        if (!taken.insert(canonical(candidate)).second) continue;
        // The path is listed as it was reached, with links kept, though duplicates were judged by
        // the resolved path.
        result.push_back(standardized(candidate));
    }
    return result;
}

std::vector<std::string> ClaudeConfig::projectFolders(const std::string& home, const Environment& environment) {
    auto found = folders(home, environment);
    for (auto& folder : found) folder = joinPath(folder, "projects");
    return found;
}

std::string ClaudeConfig::resume(std::string_view sessionId, const std::optional<std::string>& configDir) {
    std::string command = "claude --resume " + RunningServers::shellWord(sessionId);
    if (!configDir) return command;
    // The assignment stands before the command, so the shell sets the variable for that one run
    // only.
    return "CLAUDE_CONFIG_DIR=" + RunningServers::shellWord(*configDir) + " " + command;
}

ClaudeConfig::Environment ClaudeConfig::processEnvironment() { return ProcessRunner::currentEnvironment(); }

}  // namespace tolvar
