/*
 * Keeps the fixed texts that go with session tools and sources: the words for stored values, the
 * labels people read and the prefixes that mark a session id with its tool. The prefix also works
 * backwards, giving the tool for an id.
 */
#include "sessions/AgentSession.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(AgentSession::Tool, {AgentSession::Tool::claudeApp, "claudeApp"},
                  {AgentSession::Tool::claudeCode, "claudeCode"}, {AgentSession::Tool::codex, "codex"},
                  {AgentSession::Tool::gemini, "gemini"})

TOLVAR_ENUM_TEXTS(SessionSource, {SessionSource::claudeApp, "claudeApp"}, {SessionSource::claudeCode, "claudeCode"},
                  {SessionSource::codex, "codex"}, {SessionSource::gemini, "gemini"},
                  {SessionSource::archive, "archive"})

std::string_view AgentSession::label(Tool tool) {
    switch (tool) {
        case Tool::claudeApp: return "Claude app";
        case Tool::claudeCode: return "Claude Code";
        case Tool::codex: return "Codex";
        case Tool::gemini: return "Gemini CLI";
    }
    return {};
}

// A tool added later counts as archivable unless it is excluded here.
bool AgentSession::archivable(Tool tool) { return tool != Tool::claudeApp; }

std::string_view AgentSession::prefix(Tool tool) {
    switch (tool) {
        case Tool::claudeApp: return "app:";
        case Tool::claudeCode: return "cli:";
        case Tool::codex: return "codex:";
        case Tool::gemini: return "gemini:";
    }
    // Every id starts with an empty prefix, so a tool listed in allTools without a case above
    // would match ids that aren't its own.
    return {};
}

std::optional<AgentSession::Tool> AgentSession::toolOf(std::string_view id) {
    // No prefix begins another, so the order of the tools doesn't matter: "codex:12" matches only
    // codex.
    for (auto tool : allTools)
        if (id.starts_with(prefix(tool))) return tool;
    return std::nullopt;
}

// The archive is a source but not a tool, hence a separate set of labels.
std::string_view label(SessionSource source) {
    switch (source) {
        case SessionSource::claudeApp: return "Claude app";
        case SessionSource::claudeCode: return "Claude Code";
        case SessionSource::codex: return "Codex";
        case SessionSource::gemini: return "Gemini CLI";
        case SessionSource::archive: return "Tolvar's archive";
    }
    return {};
}

void to_json(json& j, const AgentSession& s) { writeFields(j, s); }
void from_json(const json& j, AgentSession& s) { readFields(j, s); }

}  // namespace tolvar
