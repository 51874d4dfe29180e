// The readers of stores kept per project folder: Gemini CLI, Cursor's agent and Aider.
#include "foundation/Digest.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/FileReader.hpp"
#include "platform/Folders.hpp"
#include "services/RunningServers.hpp"
#include "sessions/ForeignJson.hpp"
#include "sessions/Sessions.hpp"
#include "sessions/TraceReaders.hpp"

namespace tolvar {

namespace {

// The first `count` bytes of a file as UTF-8 (invalid bytes repaired); none when it cannot be opened.
std::optional<std::string> head(const std::string& path, size_t count) {
    // The cut at count bytes may fall inside a character or a line. The decoding repairs the
    // character, and eachJsonLine skips a last line that no longer parses.
    FileReader file(path);
    if (!file.isOpen()) return std::nullopt;
    return decodeUTF8Lossy(file.read(0, count));
}

// Cuts at the last dot only, so "a.b.json" gives "a.b". A name whose only dot comes first, such as
// ".json", is kept whole, so the result is not empty for a name that has characters.
std::string withoutExtension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// The non-empty lines of a text, each parsed as a JSON object; other lines come back discarded.
template <class F>
void eachJsonLine(std::string_view text, F&& visit) {
    for (const auto& line : piecesOf(text, '\n')) {
        json parsed = json::parse(line, nullptr, false);
        // A broken line costs only itself: the walk goes on with the next one, so a file still
        // being written or read in part keeps its good lines.
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        // The visitor returns true to go on and false to stop once it has what it wants.
        if (!visit(parsed)) return;
    }
}

}  // namespace

std::string TraceReaders::geminiProjectKey(std::string_view folder) { return sha256Hex(folder); }

// Builds the name code point by code point: ASCII letters and digits stay, and a run of anything
// else becomes one "-". "/srv/my app (2)" gives "srv-my-app-2": the leading "/" adds nothing
// because the name is still empty, and " (" adds a single dash.
std::string TraceReaders::cursorProjectName(std::string_view folder) {
    std::string name;
    for (char32_t c : codePoints(folder)) {
        bool ascii = c <= 127 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        if (ascii)
            name += static_cast<char>(c);
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    // Since runs are already merged, at most one dash can be left at the end, here the one made
    // from ")".
    if (!name.empty() && name.back() == '-') name.pop_back();
    return name;
}

// Accepts the three shapes a message's content may have: a plain string, an object with "text", or
// a list of such objects, where the first part with a text wins. A null pointer stands for a
// missing key and gives none.
std::optional<std::string> TraceReaders::contentText(const json* content) {
    if (!content) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (content->is_object()) return foreignJson::text(*content, "text");
    if (foreignJson::isListOfObjects(*content))
        for (const auto& part : *content)
            if (auto text = foreignJson::text(part, "text")) return text;
    return std::nullopt;
}

namespace {

std::optional<std::string> titleOfMessage(const json& message) {
    auto content = message.find("content");
    auto text = TraceReaders::contentText(content == message.end() ? nullptr : &*content);
    return text ? TraceReaders::firstMessageTitle(*text) : std::nullopt;
}

}  // namespace

TraceReaders::ChatHead TraceReaders::geminiJsonChatFrom(std::string_view bytes) {
    ChatHead chat;
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return chat;
    chat.sessionId = foreignJson::text(parsed, "sessionId");
    auto messages = parsed.find("messages");
    if (messages == parsed.end() || !foreignJson::isListOfObjects(*messages)) return chat;
    for (const auto& message : *messages) {
        // Only the first user message counts. If it yields no title the search still stops, and
        // readGeminiProject puts in its general title.
        if (foreignJson::text(message, "type") != "user") continue;
        chat.title = titleOfMessage(message);
        break;
    }
    return chat;
}

TraceReaders::ChatHead TraceReaders::geminiJsonlChatFrom(std::string_view bytes) {
    ChatHead chat;
    eachJsonLine(bytes, [&](const json& line) {
        // The id comes from the first line that has one, up to and including the first user line;
        // the walk ends there, so an id further down is not seen.
        if (!chat.sessionId) chat.sessionId = foreignJson::text(line, "sessionId");
        if (foreignJson::text(line, "type") != "user") return true;
        chat.title = titleOfMessage(line);
        return false;
    });
    return chat;
}

std::vector<AgentTrace> TraceReaders::readGeminiProject(const std::string& projectFolder, const std::string& folder) {
    std::vector<AgentTrace> traces;
    std::string chats = joinPath(projectFolder, "chats");
    for (const auto& item : folders::list(chats)) {
        auto extension = extensionOf(item.name);
        if (extension != "json" && extension != "jsonl") continue;
        std::string path = joinPath(chats, item.name);
        ChatHead chat;
        if (extension == "json") {
            // A .json chat is one document and is read whole, since a cut one would not parse. A
            // .jsonl chat can be cut between lines, so its first 256 KB (0x40000 bytes) are
            // enough.
            if (auto bytes = readFile(path)) chat = geminiJsonChatFrom(decodeUTF8Lossy(*bytes));
        } else if (auto bytes = head(path, 0x40000)) {
            chat = geminiJsonlChatFrom(*bytes);
        }
        // A chat that could not be read or parsed still gives a trace, with the file name as its
        // id and a general title.
        AgentTrace t;
        t.tool = "Gemini CLI";
        t.id = chat.sessionId.value_or(withoutExtension(item.name));
        t.title = chat.title.value_or("Gemini CLI session");
        t.folder = folder;
        t.lastActive = lastModified(path).value_or(Sessions::earliest);
        // Only an id found inside the chat goes into a resume command; the file name used as a
        // fallback above is not offered to the tool as a session id.
        if (chat.sessionId) t.resume = "gemini --resume " + RunningServers::shellWord(*chat.sessionId);
        traces.push_back(std::move(t));
    }
    std::string logs = joinPath(projectFolder, "logs.json");
    // The log stands in only when the chats folder gave no trace, so a project with chats gets no
    // extra general entry. With no session id to name, the command is plain "gemini".
    if (traces.empty() && fileExists(logs)) {
        AgentTrace t;
        t.tool = "Gemini CLI";
        t.id = lastComponent(projectFolder);
        t.title = "Gemini CLI session";
        t.folder = folder;
        t.lastActive = lastModified(logs).value_or(Sessions::earliest);
        t.resume = "gemini";
        traces.push_back(std::move(t));
    }
    return traces;
}

std::optional<std::string> TraceReaders::cursorTranscriptTitleFrom(std::string_view bytes) {
    std::optional<std::string> title;
    eachJsonLine(bytes, [&](const json& line) {
        auto message = line.find("message");
        if (foreignJson::text(line, "role") != "user" || message == line.end() || !message->is_object()) return true;
        std::string text;
        auto content = message->find("content");
        // Content that is a single object is passed over here, though contentText would take its
        // "text"; the text then stays empty and the next user line is tried.
        if (content != message->end() && !content->is_object()) text = contentText(&*content).value_or("");
        static constexpr std::string_view open = "<user_query>", close = "</user_query>";
        if (auto start = text.find(open); start != std::string::npos) {
            auto end = text.find(close, start + open.size());
            // Keeps what lies between the tags. With the opening tag at 0, 12 characters long, and
            // the closing one found at 14, this takes 2 characters from position 12.
            if (end != std::string::npos) text = text.substr(start + open.size(), end - start - open.size());
        }
        text = trimmed(text);
        // Text that still starts with "<" is some other tagged block, or a query whose closing tag
        // is absent, so the search moves on to a later user line instead of using markup as the
        // title.
        if (text.empty() || text.front() == '<') return true;
        title = cutTitle(text);
        return false;
    });
    return title;
}

std::vector<AgentTrace> TraceReaders::readCursorTranscript(const std::string& file, const std::string& folder) {
    auto bytes = head(file, 0x10000);
    AgentTrace t;
    t.tool = "Cursor";
    t.id = withoutExtension(lastComponent(file));
    t.title = (bytes ? cursorTranscriptTitleFrom(*bytes) : std::nullopt).value_or("Cursor agent chat");
    t.folder = folder;
    t.lastActive = lastModified(file).value_or(Sessions::earliest);
    // The command has to be run by a shell, which expands the $(...) part: it picks cursor-agent
    // when that is installed and the name agent otherwise. The id is the transcript's file name
    // without its extension.
    t.resume = "$(command -v cursor-agent || echo agent) --resume " + RunningServers::shellWord(t.id);
    t.app = "Cursor";
    return {t};
}

std::optional<std::string> TraceReaders::aiderTitleFrom(std::string_view bytes) {
    for (const auto& line : piecesOf(bytes, '\n'))
        if (line.starts_with("#### ")) return cutTitle(std::string_view(line).substr(5));
    return std::nullopt;
}

std::vector<AgentTrace> TraceReaders::readAiderHistory(const std::string& file, const std::string& folder) {
    auto bytes = head(file, 0x8000);
    AgentTrace t;
    t.tool = "Aider";
    // Each history file gives one trace with this same fixed id, so traces of different projects
    // differ by folder and not by id. The title comes from near the top of the file, the time from
    // its last change.
    t.id = "aider";
    t.title = (bytes ? aiderTitleFrom(*bytes) : std::nullopt).value_or("Aider chat");
    t.folder = folder;
    t.lastActive = lastModified(file).value_or(Sessions::earliest);
    t.resume = "aider --restore-chat-history";
    return {t};
}

}  // namespace tolvar
