// Claude Code transcripts: one JSON-lines file per conversation in each project folder of every
// configuration folder's "projects", read only at its head and tail.
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/FileReader.hpp"
#include "platform/Folders.hpp"
#include "sessions/ForeignJson.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

namespace {

constexpr std::int64_t blockBytes = 65536;

// The save rule: a saved file is rewritten only after this many fresh reads (or once when it
// does not exist yet), so a listing of unchanged transcripts never writes anything.
constexpr std::int64_t saveAfterReads = 200;

constexpr std::string_view customTitleKey = "\"customTitle\"";
constexpr std::string_view userWord = "\"user\"";
constexpr std::string_view toolUseKey = "\"tool_use_id\"";
constexpr std::string_view cwdStart = "\"cwd\":\"";

struct Slots {
    std::optional<std::string> cwd;
    std::optional<std::string> prompt;
    std::optional<std::string> customTitle;
};

using foreignJson::text;

// The cwd of a line without parsing it, unless the value holds an escape.
std::optional<std::string> fastCwd(std::string_view line) {
    size_t at = line.find(cwdStart);
    if (at == std::string_view::npos) return std::nullopt;
    for (size_t i = at + cwdStart.size(); i < line.size(); ++i) {
        if (line[i] == '"') return decodeUTF8Lossy(line.substr(at + cwdStart.size(), i - at - cwdStart.size()));
        if (line[i] == '\\') {
            auto object = parseJSON(line);
            if (!object || !object->is_object()) return std::nullopt;
            return text(*object, "cwd");
        }
    }
    return std::nullopt;
}

// The user's words in a "user" line.
std::optional<std::string> userText(const json& object) {
    if (text(object, "type") != "user") return std::nullopt;
    auto message = object.find("message");
    if (message == object.end() || !message->is_object()) return std::nullopt;
    return foreignJson::contentText(*message);
}

// Byte searches decide which lines are worth parsing; the scan of a block ends early once the
// cwd and the first prompt are known and no custom title can follow in it.
void scanBlock(std::string_view block, Slots& slots) {
    if (block.empty()) return;
    bool titled = block.find(customTitleKey) != std::string_view::npos;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (!slots.cwd) slots.cwd = fastCwd(line);
        bool mayPrompt = !slots.prompt && line.find(userWord) != std::string_view::npos &&
                         line.find(toolUseKey) == std::string_view::npos;
        bool mayTitle = titled && line.find(customTitleKey) != std::string_view::npos;
        if (!mayPrompt && !mayTitle) {
            if (slots.cwd && slots.prompt && !titled) break;
            continue;
        }
        auto object = parseJSON(line);
        if (!object || !object->is_object()) continue;
        if (!slots.cwd) slots.cwd = text(*object, "cwd");
        if (auto custom = text(*object, "customTitle")) slots.customTitle = custom;
        if (!slots.prompt) {
            auto said = userText(*object);
            if (said && !said->empty() && !said->starts_with("<")) slots.prompt = Sessions::titleFrom(*said);
        }
    }
}

}  // namespace

Sessions::Peek Sessions::peekTranscript(const std::string& path) {
    FileReader file(path);
    if (!file.isOpen()) return {};
    std::string head = file.read(0, blockBytes);
    std::string tail;
    auto size = file.size();
    if (size && *size > 2 * blockBytes)
        tail = file.read(*size - blockBytes, blockBytes);
    else if (static_cast<std::int64_t>(head.size()) == blockBytes)
        tail = file.read(blockBytes, blockBytes);
    Slots slots;
    scanBlock(head, slots);
    scanBlock(tail, slots);
    return Peek{slots.customTitle ? slots.customTitle : slots.prompt, slots.cwd};
}

std::int64_t Sessions::folderBytes(const std::string& folder) { return folders::bytesBelow(folder); }

Sessions::TranscriptFacts Sessions::transcriptFacts(const std::string& path, const std::string& projectFolder,
                                                    const std::string& sessionId) {
    auto peek = peekTranscript(path);
    return TranscriptFacts{peek.title, peek.cwd, folderBytes(joinPath(projectFolder, sessionId))};
}

std::vector<AgentSession> Sessions::readProjectsFolder(const std::string& projects,
                                                       const std::optional<std::string>& configDir,
                                                       const std::set<std::string>& ownedByApp) {
    std::vector<AgentSession> out;
    std::set<std::string> seen;
    for (const auto& project : folders::list(projects)) {
        std::string projectFolder = joinPath(projects, project.name);
        for (const auto& item : folders::list(projectFolder)) {
            if (item.directory || !item.name.ends_with(".jsonl")) continue;
            std::string id = item.name.substr(0, item.name.size() - 6);
            if (ownedByApp.count(id)) continue;  // the Claude app lists this conversation
            std::string path = joinPath(projectFolder, item.name);
            auto stamp = FileStamp::of(path);
            if (!stamp) continue;
            seen.insert(path);
            auto facts = factsCache().value(path, *stamp, [&] { return transcriptFacts(path, projectFolder, id); });
            AgentSession s;
            s.id = "cli:" + id;
            s.tool = AgentSession::Tool::claudeCode;
            s.title = facts.title.value_or("Claude Code session");
            s.folder = facts.cwd.value_or(project.name);
            s.lastActive = Date{static_cast<double>(stamp->seconds) + static_cast<double>(stamp->nanoseconds) / 1e9};
            s.bytes = stamp->size + facts.extraBytes;
            s.configDir = configDir;
            out.push_back(std::move(s));
        }
    }
    factsCache().keep(seen, projects);
    return out;
}

std::vector<AgentSession> Sessions::readClaudeCode(const SessionRoots& roots, const std::set<std::string>& ownedByApp) {
    if (roots.cache && factsCache().count() == 0) factsCache().load(*roots.cache);
    std::vector<AgentSession> out;
    std::set<std::string> ids;
    auto all = roots.allClaudeProjects();
    for (size_t i = 0; i < all.size(); ++i) {
        std::optional<std::string> configDir;
        if (i > 0) configDir = parentFolder(all[i]);
        for (auto& s : readProjectsFolder(all[i], configDir, ownedByApp))
            if (ids.insert(s.id).second) out.push_back(std::move(s));  // the earlier folder wins
    }
    if (roots.cache) {
        auto unsaved = factsCache().unsaved();
        // A cache that could not be written is written again after the next reads.
        if (unsaved >= saveAfterReads || (unsaved >= 1 && !fileExists(*roots.cache)))
            (void)factsCache().save(*roots.cache);
    }
    return out;
}

}  // namespace tolvar
