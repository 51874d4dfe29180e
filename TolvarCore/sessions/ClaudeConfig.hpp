#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// Claude Code's configuration folders: ".claude" in the home folder, and any other that
// CLAUDE_CONFIG_DIR names (people keep accounts apart that way). Each call looks at the disk anew.
struct ClaudeConfig {
    using Environment = std::map<std::string, std::string>;

    // The default folder first (always, whether or not it exists), then every other folder that
    // holds "projects": from CLAUDE_CONFIG_DIR, from the ".claude…" entries of the home folder
    // (real folders before links), and from the values the shell start-up files assign; each
    // folder once, however many paths lead to it.
    static std::vector<std::string> folders(const std::string& home, const Environment& environment);
    // The same folders with "projects" appended.
    static std::vector<std::string> projectFolders(const std::string& home, const Environment& environment);
    // The shell command that resumes a conversation; the id and the folder are quoted for the
    // shell where they need it, so an odd id cannot run anything.
    static std::string resume(std::string_view sessionId, const std::optional<std::string>& configDir);

    // The shell start-up files searched, relative to the home folder, in order.
    static const std::vector<std::string>& startupFiles();
    // Every value a shell start-up file assigns to CLAUDE_CONFIG_DIR, as written, in order;
    // comments, references to the variable and command substitutions give nothing.
    static std::vector<std::string> assignedValues(std::string_view text);
    // A configured value as a path: "${HOME}", "$HOME" and "~" mean the home folder, and a
    // relative value lies in the home folder.
    static std::string expand(std::string_view value, const std::string& home);

    static Environment processEnvironment();
};

}  // namespace tolvar
