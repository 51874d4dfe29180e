// The session listing: every source read by its own reader, newest first.
#include "sessions/Sessions.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/FileReader.hpp"
#include "platform/Folders.hpp"
#include "sessions/ForeignJson.hpp"

namespace tolvar {

// ---- the shared caches ----------------------------------------------------------------------

FileFacts<std::optional<AppSessionIndex::Entry>>& Sessions::appCache() {
    static FileFacts<std::optional<AppSessionIndex::Entry>> cache;
    // The cached value is optional, so a file that parse finds no entry in is remembered too and
    // is not parsed again while its stamp stays the same.
    return cache;
}

FileFacts<Sessions::TranscriptFacts>& Sessions::factsCache() {
    static FileFacts<TranscriptFacts> cache;
    return cache;
}

FileFacts<Sessions::Peek>& Sessions::codexCache() {
    // Holds the bare Peek, without the fallback title: readCodex puts in "Codex session" each
    // time, so the cache still tells a missing title from a found one.
    static FileFacts<Peek> cache;
    return cache;
}

FileFacts<std::optional<std::string>>& Sessions::geminiCache() {
    // A chat without a user text is cached as nullopt, which saves parsing the whole file again
    // only to find no title.
    static FileFacts<std::optional<std::string>> cache;
    return cache;
}

void to_json(json& j, const Sessions::TranscriptFacts& f) { writeFields(j, f); }
void from_json(const json& j, Sessions::TranscriptFacts& f) { readFields(j, f); }

// ---- helpers --------------------------------------------------------------------------------

std::string Sessions::titleFrom(std::string_view text) {
    std::string flat;
    flat.reserve(text.size());
    // Breaks are flattened before the cut, so a "\r\n" pair uses one of the 80 characters, not
    // two. "a\r\nb" gives "a b", while "a\n\nb" keeps two spaces.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // one break, one space
        flat += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return prefixCharacters(flat, 80);
}

namespace {

// Seconds count from 1970. 5 s and 500,000,000 ns give 5.5; for present-day times a double
// resolves about a quarter of a microsecond, so the last nanosecond digits are lost.
Date stampDate(std::int64_t seconds, std::int64_t nanoseconds) {
    return Date{static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9};
}

// Only the last extension goes: "a.b.json" gives "a.b". A name such as ".json" would give an empty
// text, but the callers here test hasExtension first, which turns such names down.
std::string withoutExtension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The match is exact and case-sensitive, on what follows the last dot: "x.jsonl" has no "json"
// extension, and neither has "x.JSON". A dot in first place marks a hidden file, not an extension.
bool hasExtension(const std::string& name, std::string_view extension) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && std::string_view(name).substr(dot + 1) == extension;
}

using foreignJson::text;

}  // namespace

// ---- the listing ----------------------------------------------------------------------------

std::vector<AgentSession> Sessions::scan(const SessionRoots& roots) {
    std::vector<AgentSession> all;
    std::set<std::string> owned;
    // The Claude app first: its sessions' Claude Code ids are then known, so a transcript the
    // app runs is listed once, as the app's session.
    for (auto source : allSessionSources) {
        // The set grows from source to source, so a reader sees only the ids owned by sources read
        // before it.
        auto found = read(source, roots, owned);
        all.insert(all.end(), std::make_move_iterator(found.sessions.begin()),
                   std::make_move_iterator(found.sessions.end()));
        owned.insert(found.owned.begin(), found.owned.end());
    }
    // Sorting must be stable: sessions with equal times, such as several dated `earliest`, would
    // otherwise change places between two scans.
    std::stable_sort(all.begin(), all.end(),
                     [](const AgentSession& a, const AgentSession& b) { return a.lastActive > b.lastActive; });
    return all;
}

Sessions::Read Sessions::read(SessionSource source, const SessionRoots& roots,
                              const std::set<std::string>& ownedByApp) {
    Read out;
    switch (source) {
        case SessionSource::claudeApp:
            for (auto& entry : readClaudeApp(roots)) {
                // Only sessions that run a Claude Code session add to the set; readClaudeCode then
                // leaves out the transcripts with these ids.
                if (entry.cliSessionId) out.owned.insert(*entry.cliSessionId);
                out.sessions.push_back(std::move(entry.session));
            }
            break;
        case SessionSource::claudeCode: out.sessions = readClaudeCode(roots, ownedByApp); break;
        case SessionSource::codex:
            for (auto& [session, path] : readCodex(roots)) out.sessions.push_back(std::move(session));
            break;
        case SessionSource::gemini:
            for (auto& [session, path] : readGemini(roots)) out.sessions.push_back(std::move(session));
            break;
        case SessionSource::archive:
            // A row under way is a move not finished: its files are still (or again) in their folder.
            for (auto& row : manifest(roots))
                if (!row.underWay.value_or(false)) out.sessions.push_back(std::move(row.session));
            break;
    }
    return out;
}

std::vector<Sessions::AppEntry> Sessions::readClaudeApp(const SessionRoots& roots) {
    std::vector<AppEntry> out;
    std::set<std::string> seen;
    // A folder that cannot be walked gives nothing, and its cached entries go too.
    folders::walk(roots.claudeApp, [&](const folders::WalkedFile& f) {
        if (!f.name.starts_with("local_") || !hasExtension(f.name, "json")) return;
        // Noted before the parse, so a file that yields no entry still counts as present and its
        // cached nullopt survives the keep call below.
        seen.insert(f.path);
        // The walk has already read the file's time, size and inode, so the stamp is built from
        // them without asking the file system again.
        FileStamp stamp{f.seconds, f.nanoseconds, f.size, f.inode};
        auto entry = appCache().value(f.path, stamp, [&] { return AppSessionIndex::parse(f.path); });
        if (!entry) return;
        AgentSession s;
        s.id = "app:" + entry->id;
        s.tool = AgentSession::Tool::claudeApp;
        s.title = entry->title;
        s.folder = entry->cwd;
        // The time comes from the entry itself, unlike for Codex and Gemini, where the file's
        // modification time stands in for the last activity.
        s.lastActive = entry->lastActive;
        s.bytes = f.size;
        s.archived = entry->archived;
        // The parent gets the same "app:" prefix as the ids above, so that it equals the parent
        // session's own id.
        if (entry->parent) s.parent = "app:" + *entry->parent;
        out.push_back(AppEntry{std::move(s), entry->cliSessionId});
    });
    // Runs after the walk, when `seen` is complete; called earlier it would drop entries of files
    // not yet reached.
    appCache().keep(seen, roots.claudeApp);
    return out;
}

std::vector<std::pair<AgentSession, std::string>> Sessions::readCodex(const SessionRoots& roots) {
    std::vector<std::pair<AgentSession, std::string>> out;
    std::set<std::string> seen;
    folders::walk(roots.codex, [&](const folders::WalkedFile& f) {
        if (!hasExtension(f.name, "jsonl")) return;
        seen.insert(f.path);
        // Only the title and folder come from the cache. The time and size below are taken fresh
        // from the walk.
        Peek peek = codexCache().value(f.path, [&] { return peekRollout(f.path); });
        AgentSession s;
        s.id = "codex:" + withoutExtension(f.name);
        s.tool = AgentSession::Tool::codex;
        s.title = peek.title.value_or("Codex session");
        // A rollout without a working folder is still listed, with an empty folder;
        // TraceReaders::readCodexRollout gives nothing for such a file.
        s.folder = peek.cwd.value_or("");
        s.lastActive = stampDate(f.seconds, f.nanoseconds);
        s.bytes = f.size;
        out.emplace_back(std::move(s), f.path);
    });
    codexCache().keep(seen, roots.codex);
    return out;
}

Sessions::Peek Sessions::peekRollout(const std::string& path) {
    Peek peek;
    FileReader file(path);
    if (!file.isOpen()) return peek;
    // The cut can fall inside a character or a line. Lossy decoding takes care of the first; a
    // line cut short does not parse as JSON and is skipped below.
    std::string content = decodeUTF8Lossy(file.read(0, 131072));
    for (const auto& line : splitLines(content)) {
        if (line.empty()) continue;
        auto object = parseJSON(line);
        if (!object || !object->is_object()) continue;
        auto payload = object->find("payload");
        // Some lines wrap their record in "payload" and others are the record themselves; both
        // shapes are read alike from here on.
        const json& record = payload != object->end() && payload->is_object() ? *payload : *object;
        // The first folder found wins, and it may come from a line before or after the one that
        // gives the title.
        if (!peek.cwd) peek.cwd = text(record, "cwd");
        // With the title known, lines are read on only for the folder, and the loop ends as soon
        // as both are there.
        if (peek.title) {
            if (peek.cwd) break;
            continue;
        }
        std::optional<std::string> candidate;
        auto type = text(record, "type");
        if (type == "message" && text(record, "role") == "user") {
            // The first text that is not a tag block such as "<environment_context>".
            auto list = record.find("content");
            if (list != record.end() && foreignJson::isListOfObjects(*list)) {
                for (const auto& item : *list) {
                    auto said = text(item, "text");
                    if (said && !said->starts_with("<")) {
                        candidate = said;
                        break;
                    }
                }
            }
        } else if (type == "user_message") {
            candidate = text(record, "message");
        }
        // Repeats the "<" test because a "user_message" text has not been through it. An empty
        // text fails here as well, and the search goes on with the next line.
        if (candidate && !candidate->empty() && !candidate->starts_with("<")) {
            peek.title = titleFrom(*candidate);
            if (peek.cwd) break;
        }
    }
    // Either field may still be empty here, when the part read did not hold it; the callers choose
    // the fallback.
    return peek;
}

std::vector<std::pair<AgentSession, std::string>> Sessions::readGemini(const SessionRoots& roots) {
    std::vector<std::pair<AgentSession, std::string>> out;
    std::set<std::string> seen;
    for (const auto& project : folders::list(roots.gemini)) {
        std::string chats = joinPath(joinPath(roots.gemini, project.name), "chats");
        for (const auto& chat : folders::list(chats)) {
            if (chat.directory || !hasExtension(chat.name, "json")) continue;
            std::string path = joinPath(chats, chat.name);
            seen.insert(path);
            // The listing's entries are not used for time and size, so the stamp is read here. The
            // file may vanish in between: the session then gets the date `earliest` and 0 bytes.
            auto stamp = FileStamp::of(path);
            auto title = geminiCache().value(path, stamp, [&] { return geminiTitle(path); });
            AgentSession s;
            // The project's folder name is part of the id, so chats with the same file name in two
            // projects stay apart.
            s.id = "gemini:" + project.name + ":" + withoutExtension(chat.name);
            s.tool = AgentSession::Tool::gemini;
            s.title = title.value_or("Gemini session");
            s.lastActive = stamp ? stampDate(stamp->seconds, stamp->nanoseconds) : earliest;
            s.bytes = stamp ? stamp->size : 0;
            out.emplace_back(std::move(s), path);
        }
    }
    // Called once after all projects, with the common root. Called inside the loop it would drop
    // the titles of projects not yet visited.
    geminiCache().keep(seen, roots.gemini);
    return out;
}

std::optional<std::string> Sessions::geminiTitle(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    // The chat is one JSON object, not one per line, so the file is read and parsed whole; a
    // half-written one gives no title.
    auto object = parseJSON(*bytes);
    if (!object || !object->is_object()) return std::nullopt;
    auto messages = object->find("messages");
    if (messages == object->end()) return std::nullopt;
    if (!foreignJson::isListOfObjects(*messages)) return std::nullopt;
    for (const auto& m : *messages) {
        // A message without a "type" compares unequal too and is passed over.
        if (text(m, "type") != "user") continue;
        auto said = foreignJson::contentText(m);
        // Unlike the other tools, a text that begins with "<" is the person's own words here.
        if (said && !said->empty()) return titleFrom(*said);
    }
    return std::nullopt;
}

}  // namespace tolvar
