#pragma once
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "sessions/AgentTrace.hpp"

namespace tolvar {

// A Cursor composer chat as its global state database holds it, before the trace index places
// it in the folders asked about.
struct CursorChat {
    std::string id;
    std::string title;
    Date lastActive;
    std::vector<std::string> folders;  // never empty
    bool operator==(const CursorChat&) const = default;
};

// The readers of other coding tools' stores. Each takes one store and gives the traces found in
// it, fewer when something cannot be read or parsed, never an error. The `...From` functions
// take the bytes or rows already read, so the parsing can be tried on any input.
class TraceReaders {
public:
    // ---- shared ---------------------------------------------------------------------------------

    // The first 80 characters, then every line break and other control character as a blank
    // (titles come from other programs and end up in logs and notices).
    static std::string cutTitle(std::string_view text);
    // Trimmed of blanks and line ends, then cut; none when nothing is left.
    static std::optional<std::string> firstMessageTitle(std::string_view text);
    // The decoded path of a "file:" URL; none for any other text.
    static std::optional<std::string> fileURLPath(std::string_view text);

    // ---- sqlite3 --------------------------------------------------------------------------------

    // "file:" + the path percent-encoded (so "?", "#" and "%" in it stay part of the path) + "?" + option.
    static std::string sqliteURI(std::string_view path, std::string_view option);
    // Runs the sqlite3 program read-only with each of "mode=ro" and "immutable=1" until one gives
    // a JSON list of objects; no rows otherwise. 10 s per run.
    static std::vector<nlohmann::json> runSQLite(const std::string& database, const std::string& query);
    // sqlite3's -json output as rows; none when it is not a list of objects.
    static std::optional<std::vector<nlohmann::json>> rowsFrom(std::string_view output);

    // ---- Codex, OpenCode, Cursor databases ------------------------------------------------------
    static const char* const codexQuery;
    static const char* const openCodeQuery;
    static const char* const cursorComposerQuery;
    static const char* const chatIndexQuery;

    static std::vector<AgentTrace> readCodexThreads(const std::string& database);
    static std::vector<AgentTrace> codexThreadsFrom(const std::vector<nlohmann::json>& rows);
    static std::vector<AgentTrace> readCodexRollout(const std::string& file);
    static std::string rolloutThreadId(std::string_view fileName);
    static std::vector<AgentTrace> readOpenCodeSessions(const std::string& database);
    static std::vector<AgentTrace> openCodeSessionsFrom(const std::vector<nlohmann::json>& rows);
    static std::vector<CursorChat> readCursorComposer(const std::string& database);
    static std::optional<CursorChat> cursorChatFromRow(const nlohmann::json& row);

    // ---- Gemini CLI, Cursor agent, Aider --------------------------------------------------------
    static std::string geminiProjectKey(std::string_view folder);
    static std::string cursorProjectName(std::string_view folder);
    static std::optional<std::string> contentText(const nlohmann::json* content);

    // A Gemini chat's session id and first-message title.
    struct ChatHead {
        std::optional<std::string> sessionId;
        std::optional<std::string> title;
    };
    static ChatHead geminiJsonChatFrom(std::string_view bytes);
    static ChatHead geminiJsonlChatFrom(std::string_view bytes);
    static std::vector<AgentTrace> readGeminiProject(const std::string& projectFolder, const std::string& folder);

    static std::optional<std::string> cursorTranscriptTitleFrom(std::string_view bytes);
    static std::vector<AgentTrace> readCursorTranscript(const std::string& file, const std::string& folder);

    static std::optional<std::string> aiderTitleFrom(std::string_view bytes);
    static std::vector<AgentTrace> readAiderHistory(const std::string& file, const std::string& folder);

    // ---- GitHub Copilot CLI, Amp, editor workspaces ---------------------------------------------
    // The simple top-level "key: value" lines of a YAML text.
    static std::map<std::string, std::string> yamlValuesFrom(std::string_view text);
    static std::optional<std::string> copilotEventCwdFrom(std::string_view bytes);
    static std::vector<AgentTrace> readCopilotSession(const std::string& sessionFolder);

    // An Amp thread file's id, title and local folders; none when it is not a thread.
    struct AmpThread {
        std::optional<std::string> id;
        std::string title;
        std::vector<std::string> folders;
    };
    static std::optional<AmpThread> ampThreadFrom(std::string_view bytes);
    static std::vector<AgentTrace> readAmpThread(const std::string& file);

    // The local folder a "workspace.json" names.
    static std::optional<std::string> workspaceFolderFrom(std::string_view bytes);
    // The chats of an editor's chat index value (tool, app and folder left empty), in key order.
    static std::vector<AgentTrace> chatIndexFrom(std::string_view value, Date workspaceTime);
    static std::string editorLabel(std::string_view editorFolderName);
    static std::string editorApp(std::string_view editorFolderName);
    static std::vector<AgentTrace> readEditorWorkspace(const std::string& workspaceFile,
                                                       const std::string& workspaceFolder,
                                                       const std::string& editorFolderName);
};

}  // namespace tolvar
