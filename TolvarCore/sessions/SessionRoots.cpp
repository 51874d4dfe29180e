/*
 * Holds the places where sessions are looked for, either given by the caller or worked out from
 * the user's home folder, environment and Claude configuration.
 */
#include "sessions/SessionRoots.hpp"

#include <cstdlib>

#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "sessions/ClaudeConfig.hpp"

namespace tolvar {

SessionRoots::SessionRoots(std::string claudeApp, std::string claudeProjects, std::optional<std::string> codex,
                           std::optional<std::string> gemini, std::string archive, std::optional<std::string> cache)
    : claudeApp(std::move(claudeApp)),
      claudeProjects(std::move(claudeProjects)),
      archive(std::move(archive)),
      cache(std::move(cache)) {
    std::string beside = parentFolder(this->claudeProjects);
    this->codex = codex ? std::move(*codex) : joinPath(beside, "no-codex");
    this->gemini = gemini ? std::move(*gemini) : joinPath(beside, "no-gemini");
}

SessionRoots SessionRoots::standard() {
    std::string home = Paths::userHome();
    // CODEX_HOME is taken as it is written, without expanding a tilde.
    const char* codexHome = std::getenv("CODEX_HOME");
    // An empty CODEX_HOME counts as unset.
    std::string codex = codexHome && *codexHome ? std::string(codexHome) : joinPath(home, ".codex");
    SessionRoots roots(joinPath(Paths::applicationSupport(), "Claude/claude-code-sessions"),
                       joinPath(home, ".claude/projects"), joinPath(codex, "sessions"), joinPath(home, ".gemini/tmp"),
                       joinPath(Paths::home(), "archive"), joinPath(Paths::home(), "claude-code-sessions.json"));
    auto projects = ClaudeConfig::projectFolders(home, ClaudeConfig::processEnvironment());
    // The first entry is left out because claudeProjects already holds the default folder; the
    // check keeps begin() + 1 valid.
    if (!projects.empty()) roots.moreClaudeProjects.assign(projects.begin() + 1, projects.end());
    return roots;
}

// The order decides duplicates: readClaudeCode keeps the session from the earlier folder when two
// share an id.
std::vector<std::string> SessionRoots::allClaudeProjects() const {
    std::vector<std::string> all{claudeProjects};
    all.insert(all.end(), moreClaudeProjects.begin(), moreClaudeProjects.end());
    return all;
}

}  // namespace tolvar
