#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

// Where each source of sessions lives on disk. The listing and the archive take one of these,
// so tests point them at fixture folders; `standard` gives the real places.
struct SessionRoots {
    std::string claudeApp;                        // the Claude app's session files, searched recursively
    std::string claudeProjects;                   // "projects" of Claude Code's default configuration folder
    std::vector<std::string> moreClaudeProjects;  // "projects" of the other configuration folders
    std::string codex;                            // Codex rollout files, searched recursively
    std::string gemini;                           // Gemini CLI's per-project folders
    std::string archive;                          // Tolvar's session archive
    std::optional<std::string> cache;             // the saved transcript facts; absent: memory only

    // A left-out `codex` or `gemini` is "no-codex" or "no-gemini" beside `claudeProjects`: folders
    // that do not normally exist, so those sources read as empty.
    SessionRoots(std::string claudeApp, std::string claudeProjects, std::optional<std::string> codex,
                 std::optional<std::string> gemini, std::string archive,
                 std::optional<std::string> cache = std::nullopt);

    bool operator==(const SessionRoots&) const = default;

    // The real places for this user, worked out afresh on each call.
    static SessionRoots standard();

    // `claudeProjects` first, then `moreClaudeProjects`: position 0 is the default configuration.
    std::vector<std::string> allClaudeProjects() const;
};

}  // namespace tolvar
