// The readers of stores read for every project: GitHub Copilot CLI sessions, Amp threads and the
// workspaces of the editors of the VS Code family.
#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/FileReader.hpp"
#include "services/RunningServers.hpp"
#include "sessions/ForeignJson.hpp"
#include "sessions/Sessions.hpp"
#include "sessions/TraceReaders.hpp"

namespace tolvar {

namespace {

// Text made only of blanks and tabs gives an empty string. The early return also keeps the npos
// start out of the length computed below.
std::string trimBlanksAndTabs(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end - start + 1));
}

// "2025-01-31T10:20:30.123Z" or without the fraction; an offset instead of "Z" is taken too.
std::optional<Date> internetDate(std::string_view text) {
    // The first 19 characters are the date and time, and at least one more must follow for the
    // zone. Only the separators are checked here; the digits are left to parseISODate.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::string whole(text.substr(0, 19));
    std::string_view rest = text.substr(19);
    double fraction = 0;
    if (rest.starts_with(".")) {
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 1) return std::nullopt;
        // The piece still begins with its dot, so ".123" becomes "0.123" and then 0.123 seconds.
        fraction = std::stod("0" + std::string(rest.substr(0, digits)));
        rest = rest.substr(digits);
    }
    double offset = 0;
    if (rest == "Z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        // Reads two digits as a number, or gives -1 when either is not a digit. The size check of
        // 6 above guarantees that both pieces have two characters.
        auto two = [](std::string_view d) {
            return (d[0] >= '0' && d[0] <= '9' && d[1] >= '0' && d[1] <= '9') ? (d[0] - '0') * 10 + (d[1] - '0') : -1;
        };
        int hours = two(rest.substr(1, 2)), minutes = two(rest.substr(4, 2));
        if (hours < 0 || minutes < 0) return std::nullopt;
        offset = (rest[0] == '+' ? 1 : -1) * (hours * 3600.0 + minutes * 60.0);
    } else {
        return std::nullopt;
    }
    auto date = parseISODate(whole + "Z");
    if (!date) return std::nullopt;
    // A time ahead of UTC is a smaller UTC time, hence the minus. "2025-01-31T10:20:30.5+02:00" is
    // parsed as 10:20:30 UTC, then gains 0.5 and loses 7200 seconds, which gives 08:20:30.5 UTC.
    return Date{date->seconds + fraction - offset};
}

}  // namespace

std::map<std::string, std::string> TraceReaders::yamlValuesFrom(std::string_view text) {
    std::map<std::string, std::string> values;
    for (const auto& line : piecesOf(text, '\n')) {
        // Indented lines belong to a nested value and "-" starts a list item or the "---" marker,
        // so neither is a top-level key. Calling front() relies on piecesOf giving no empty lines.
        if (line.front() == ' ' || line.front() == '\t' || line.front() == '-') continue;
        // Splitting at the first colon keeps later ones in the value: "cwd: /a:b" gives "/a:b".
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = trimBlanksAndTabs(std::string_view(line).substr(colon + 1));
        // Only a matching pair of quotes is removed, and the size check keeps a lone quote from
        // counting as both ends. Escapes inside the quotes stay as written.
        if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // When a key comes twice, the later line wins.
        values[line.substr(0, colon)] = value;
    }
    return values;
}

std::optional<std::string> TraceReaders::copilotEventCwdFrom(std::string_view bytes) {
    auto lines = piecesOf(bytes, '\n');
    if (lines.empty()) return std::nullopt;
    // Only the first event is looked at, for data.context.cwd; a missing step on that path gives
    // none.
    json first = json::parse(lines.front(), nullptr, false);
    if (first.is_discarded() || !first.is_object()) return std::nullopt;
    auto data = first.find("data");
    if (data == first.end() || !data->is_object()) return std::nullopt;
    auto context = data->find("context");
    if (context == data->end() || !context->is_object()) return std::nullopt;
    return foreignJson::text(*context, "cwd");
}

std::vector<AgentTrace> TraceReaders::readCopilotSession(const std::string& sessionFolder) {
    std::map<std::string, std::string> values;
    if (auto bytes = readFile(joinPath(sessionFolder, "workspace.yaml")))
        values = yamlValuesFrom(decodeUTF8Lossy(*bytes));
    std::string events = joinPath(sessionFolder, "events.jsonl");
    // The event log is a fallback for a missing key only. A "cwd" that is present but empty is not
    // replaced, and the check below then drops the session.
    if (!values.contains("cwd")) {
        FileReader file(events);
        if (file.isOpen())
            if (auto cwd = copilotEventCwdFrom(decodeUTF8Lossy(file.read(0, 65536)))) values["cwd"] = *cwd;
    }
    auto cwd = values.find("cwd");
    // Without an absolute folder the session cannot be placed in a project, so it gives no trace.
    if (cwd == values.end() || !cwd->second.starts_with("/")) return {};
    auto valueOf = [&](const char* key) -> std::optional<std::string> {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    AgentTrace t;
    t.tool = "GitHub Copilot CLI";
    t.id = valueOf("id").value_or(lastComponent(sessionFolder));
    auto name = valueOf("name");
    t.title = cutTitle(name && !name->empty() ? *name : "Copilot CLI session");
    t.folder = cwd->second;
    auto updated = valueOf("updated_at");
    Date updatedAt = (updated ? internetDate(*updated) : std::nullopt).value_or(Sessions::earliest);
    // The later of the two times wins, so a session whose "updated_at" lags behind its event log
    // still counts as recent. If both are missing the time is Sessions::earliest.
    t.lastActive = std::max(updatedAt, lastModified(events).value_or(Sessions::earliest));
    t.resume = "copilot --resume " + RunningServers::shellWord(t.id);
    return {t};
}

std::optional<TraceReaders::AmpThread> TraceReaders::ampThreadFrom(std::string_view bytes) {
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto env = parsed.find("env");
    if (env == parsed.end() || !env->is_object()) return std::nullopt;
    auto initial = env->find("initial");
    if (initial == env->end() || !initial->is_object()) return std::nullopt;
    auto trees = initial->find("trees");
    // The trees list is what marks the file as a thread; a file without it gives none, while a
    // missing id or title is filled in.
    if (trees == initial->end() || !foreignJson::isListOfObjects(*trees)) return std::nullopt;
    AmpThread thread;
    thread.id = foreignJson::text(parsed, "id");
    auto title = foreignJson::text(parsed, "title");
    thread.title = cutTitle(title && !title->empty() ? *title : "Amp thread");
    for (const auto& tree : *trees)
        if (auto uri = foreignJson::text(tree, "uri"))
            if (auto path = fileURLPath(*uri)) thread.folders.push_back(*path);
    return thread;
}

std::vector<AgentTrace> TraceReaders::readAmpThread(const std::string& file) {
    auto bytes = readFile(file);
    if (!bytes) return {};
    auto thread = ampThreadFrom(*bytes);
    if (!thread) return {};
    std::string name = lastComponent(file);
    auto dot = name.rfind('.');
    std::string id = thread->id.value_or(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    Date modified = lastModified(file).value_or(Sessions::earliest);
    std::vector<AgentTrace> traces;
    // A thread gives one trace for each of its folders, all with the same id, title and time. The
    // id alone therefore does not tell two traces apart.
    for (const auto& folder : thread->folders) {
        AgentTrace t;
        t.tool = "Amp";
        t.id = id;
        t.title = thread->title;
        t.folder = folder;
        t.lastActive = modified;
        t.resume = "amp threads continue " + RunningServers::shellWord(id);
        traces.push_back(std::move(t));
    }
    return traces;
}

std::optional<std::string> TraceReaders::workspaceFolderFrom(std::string_view bytes) {
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto folder = foreignJson::text(parsed, "folder");
    // A folder given by another kind of URL, such as a remote one, gives none, and
    // readEditorWorkspace then skips the whole workspace.
    return folder ? fileURLPath(*folder) : std::nullopt;
}

std::vector<AgentTrace> TraceReaders::chatIndexFrom(std::string_view value, Date workspaceTime) {
    json parsed = json::parse(value, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    auto entries = parsed.find("entries");
    if (entries == parsed.end() || !entries->is_object()) return {};
    // One entry that is not an object rejects the whole index, before any trace is built, so the
    // caller does not get half a list.
    for (const auto& [key, entry] : entries->items())
        if (!entry.is_object()) return {};
    std::vector<AgentTrace> traces;
    // nlohmann keeps the keys in byte order, so the chats come out in the same order every time.
    for (const auto& [key, entry] : entries->items()) {
        if (foreignJson::flag(entry, "isEmpty")) continue;
        AgentTrace t;
        // A custom title goes before the plain one, and "Chat" is used when both are missing.
        t.title = cutTitle(
            foreignJson::text(entry, "customTitle").value_or(foreignJson::text(entry, "title").value_or("Chat")));
        auto last = foreignJson::number(entry, "lastMessageDate").value_or(0);
        // The index counts in milliseconds and Date in seconds: 1700000000000 becomes 1700000000.
        // A date that is missing, zero or negative falls back to the workspace's own time.
        t.lastActive = last > 0 && std::isfinite(last) ? Date{last / 1000} : workspaceTime;
        t.id = foreignJson::text(entry, "sessionId").value_or(key);
        traces.push_back(std::move(t));
    }
    return traces;
}

// The short name that readEditorWorkspace shows as the tool and in "Opened in" titles. Other
// editors of the family go by their folder name unchanged.
std::string TraceReaders::editorLabel(std::string_view name) {
    if (name == "Code") return "VS Code";
    if (name == "Code - Insiders") return "VS Code Insiders";
    return std::string(name);
}

// The full application name, which differs from editorLabel only for the two editors listed here.
std::string TraceReaders::editorApp(std::string_view name) {
    if (name == "Code") return "Visual Studio Code";
    if (name == "Code - Insiders") return "Visual Studio Code - Insiders";
    return std::string(name);
}

std::vector<AgentTrace> TraceReaders::readEditorWorkspace(const std::string& workspaceFile,
                                                          const std::string& workspaceFolder,
                                                          const std::string& editorFolderName) {
    auto bytes = readFile(workspaceFile);
    if (!bytes) return {};
    auto folder = workspaceFolderFrom(*bytes);
    if (!folder) return {};
    std::string label = editorLabel(editorFolderName), app = editorApp(editorFolderName);
    std::string database = joinPath(workspaceFolder, "state.vscdb");
    // The latest change to the chat database, the chatSessions folder or the workspace folder
    // itself. One that is missing counts as Sessions::earliest, so it cannot win over a real time.
    Date time = std::max({lastModified(database).value_or(Sessions::earliest),
                          lastModified(joinPath(workspaceFolder, "chatSessions")).value_or(Sessions::earliest),
                          lastModified(workspaceFolder).value_or(Sessions::earliest)});
    AgentTrace opened;
    opened.tool = label;
    opened.id = lastComponent(workspaceFolder);
    opened.title = "Opened in " + label;
    opened.folder = *folder;
    opened.lastActive = time;
    opened.app = app;
    // The entry for the opened workspace comes first and does not depend on the database, so each
    // early return below still hands it back.
    std::vector<AgentTrace> traces{opened};
    if (!fileExists(database)) return traces;
    auto rows = runSQLite(database, chatIndexQuery);
    if (rows.empty()) return traces;
    auto value = foreignJson::text(rows.front(), "value");
    if (!value) return traces;
    // chatIndexFrom knows only the index value, so the tool, folder and app are filled in here.
    // The workspace time goes along for chats without a usable date.
    for (auto& chat : chatIndexFrom(*value, time)) {
        chat.tool = label;
        chat.folder = *folder;
        chat.app = app;
        traces.push_back(std::move(chat));
    }
    return traces;
}

}  // namespace tolvar
