#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"

namespace tolvar {

// One coding-agent conversation, whichever tool made it: a Claude app session, a Claude Code
// transcript, a Codex rollout file or a Gemini CLI chat file.
struct AgentSession {
    enum class Tool { claudeApp, claudeCode, codex, gemini };
    static constexpr std::array<Tool, 4> allTools{Tool::claudeApp, Tool::claudeCode, Tool::codex, Tool::gemini};

    std::string id;  // the tool's prefix ("cli:" …) and the tool's own id
    Tool tool = Tool::claudeCode;
    std::string title;
    std::string folder;  // the working folder; for some tools a fallback or empty
    Date lastActive;
    std::int64_t bytes = 0;
    bool archived = false;                 // by the Claude app itself or in Tolvar's archive
    std::optional<std::string> parent;     // the session this one was started from
    std::optional<std::string> configDir;  // a Claude Code configuration folder other than the default

    bool operator==(const AgentSession&) const = default;

    static std::string_view label(Tool tool);
    // Only the Claude app's own sessions cannot be archived.
    static bool archivable(Tool tool);
    // "app:", "cli:", "codex:" or "gemini:".
    static std::string_view prefix(Tool tool);
    // The tool whose prefix the id begins with, trying them in the order of `allTools`.
    static std::optional<Tool> toolOf(std::string_view id);

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("tool", s.tool);
        f("title", s.title);
        f("folder", s.folder);
        f("lastActive", s.lastActive);
        f("bytes", s.bytes);
        f("archived", s.archived);
        f("parent", s.parent);
        f("configDir", s.configDir);
    }
};
TOLVAR_ENUM_DECL(AgentSession::Tool);

// Where sessions are read from, in the order the listing reads them.
enum class SessionSource { claudeApp, claudeCode, codex, gemini, archive };
inline constexpr std::array<SessionSource, 5> allSessionSources{SessionSource::claudeApp, SessionSource::claudeCode,
                                                                SessionSource::codex, SessionSource::gemini,
                                                                SessionSource::archive};
TOLVAR_ENUM_DECL(SessionSource);
std::string_view label(SessionSource source);

// The shared coders' form: dates as ISO 8601 texts; "parent" and "configDir" left out when
// absent and optional when read; every other key required.
void to_json(nlohmann::json& j, const AgentSession& s);
void from_json(const nlohmann::json& j, AgentSession& s);

}  // namespace tolvar
