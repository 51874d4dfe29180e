/*
 * Turns what Codex, OpenCode and Cursor leave on disk into AgentTrace and CursorChat records. The
 * database readers share one path: a fixed query goes to runSQLite, which runs the sqlite3 program
 * and has rowsFrom parse its JSON output, and a function for the tool maps the rows, dropping
 * those without an id or a folder. Codex rollout files go through Sessions::peekRollout instead.
 * The column names in a query are the keys its mapping function looks up, so the two must change
 * together. Nothing is kept between calls.
 */
#include "sessions/TraceReaders.hpp"

#include <cmath>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"
#include "platform/ProgramLocator.hpp"
#include "services/RunningServers.hpp"
#include "sessions/ForeignJson.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

// ---- shared ---------------------------------------------------------------------------------------

std::string TraceReaders::cutTitle(std::string_view text) {
    // Control characters, tabs and line breaks included, become spaces one for one after the cut,
    // so "\r\n" leaves two spaces here where Sessions::titleFrom leaves one. The cast matters
    // where char is signed: bytes of non-ASCII characters would be negative, pass the "< 0x20"
    // test and be blanked.
    std::string cut = prefixCharacters(text, 80);
    for (char& c : cut)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return cut;
}

std::optional<std::string> TraceReaders::firstMessageTitle(std::string_view text) {
    // Trimming first keeps leading blank space from using up the 80 characters. A text of blanks
    // only gives nullopt, not an empty title.
    std::string trimmedText = trimmed(text);
    if (trimmedText.empty()) return std::nullopt;
    return cutTitle(trimmedText);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, byte by byte: "%C3%A9" becomes the two UTF-8 bytes of one character, and
// "%2541" becomes "%41", which is not decoded again. A "%" without two hex digits after it, as in
// "100%", stays as it is.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> TraceReaders::fileURLPath(std::string_view text) {
    auto url = URLComponents::parse(text);
    if (!url || !url->scheme || lowercased(*url->scheme) != "file") return std::nullopt;
    return percentDecoded(url->path);
}

// ---- sqlite3 --------------------------------------------------------------------------------------

std::string TraceReaders::sqliteURI(std::string_view path, std::string_view option) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : path) {
        // Unsigned, so that b >> 4 stays between 0 and 15; a negative char would index outside the
        // digit table.
        auto b = static_cast<unsigned char>(c);
        // Everything else is escaped, above all "?", "#" and "%", which have a meaning in a URI.
        // "/a b?" with "mode=ro" gives "file:/a%20b%3F?mode=ro".
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                     b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[b >> 4];
            encoded += hex[b & 0x0F];
        }
    }
    // "file://" would make the start of a path beginning with "//" an authority.
    std::string uri = encoded.starts_with("//") ? "file://" : "file:";
    return uri + encoded + "?" + std::string(option);
}

std::optional<std::vector<json>> TraceReaders::rowsFrom(std::string_view output) {
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. Output that is empty or not a list of objects ends as nullopt, which tells
    // runSQLite to try its next option.
    json parsed = json::parse(output, nullptr, false);
    if (parsed.is_discarded() || !foreignJson::isListOfObjects(parsed)) return std::nullopt;
    return parsed.get<std::vector<json>>();
}

std::vector<json> TraceReaders::runSQLite(const std::string& database, const std::string& query) {
    auto program = ProgramLocator::locate("sqlite3", {"/usr/bin/sqlite3"});
    if (!program) return {};
    // An ordinary read-only open comes first. With "immutable=1" SQLite takes no locks and does
    // not look for changes, so it can open files the first way cannot, but it is only the second
    // choice. When both give no rows the result is empty, the same as when sqlite3 is not found.
    for (const char* option : {"mode=ro", "immutable=1"}) {
        auto output = runProcess(*program, {"-readonly", "-json", sqliteURI(database, option), query}, 10);
        if (!output) continue;
        if (auto rows = rowsFrom(*output)) return std::move(*rows);
    }
    return {};
}

// ---- Codex, OpenCode, Cursor ----------------------------------------------------------------------

const char* const TraceReaders::codexQuery =
    "select id, cwd, coalesce(nullif(name,''), nullif(title,''), nullif(first_user_message,''), 'Codex thread') as "
    "label, updated_at, archived from threads where cwd != ''";

// The comparison is not true for null either, so sessions without a directory are left out along
// with those with an empty one.
const char* const TraceReaders::openCodeQuery =
    "select id, directory, title, time_updated, time_archived from session where directory != ''";

// "composerData:" has 13 characters, so the id starts at the 14th. Repository paths and file keys
// are each joined with line feeds, char(10), which cursorChatFromRow splits on. The json_valid
// test keeps out values that are not JSON, on which json_extract raises an error.
const char* const TraceReaders::cursorComposerQuery =
    "select substr(c.key, 14) id, json_extract(c.value, '$.name') name, json_extract(c.value, '$.lastUpdatedAt') "
    "updated,\n"
    "       json_extract(c.value, '$.workspaceIdentifier.uri.fsPath') ws,\n"
    "       (select group_concat(json_extract(r.value, '$.repoPath'), char(10)) from json_each(c.value, "
    "'$.trackedGitRepos') r) repos,\n"
    "       (select group_concat(j.key, char(10)) from json_each(c.value, '$.originalFileStates') j) files\n"
    "from cursorDiskKV c where c.key like 'composerData:%' and c.value is not null and json_valid(c.value)";

const char* const TraceReaders::chatIndexQuery =
    "select value from ItemTable where key = 'chat.ChatSessionStore.index'";

namespace {

// Missing, non-numeric and non-finite values all give the fallback, so no NaN or infinity gets
// into a date.
double numberOr(const json& row, const char* key, double fallback) {
    auto value = foreignJson::number(row, key);
    return value && std::isfinite(*value) ? *value : fallback;
}

}  // namespace

std::vector<AgentTrace> TraceReaders::codexThreadsFrom(const std::vector<json>& rows) {
    std::vector<AgentTrace> traces;
    for (const auto& row : rows) {
        auto id = foreignJson::text(row, "id");
        auto cwd = foreignJson::text(row, "cwd");
        if (!id || !cwd) continue;
        AgentTrace t;
        t.tool = "Codex";
        t.id = *id;
        t.title = cutTitle(foreignJson::text(row, "label").value_or("Codex thread"));
        t.folder = *cwd;
        // Taken as seconds; a missing time becomes 0, which is 1970-01-01, not Sessions::earliest.
        t.lastActive = Date{numberOr(row, "updated_at", 0)};
        auto archived = foreignJson::number(row, "archived");
        // The fraction is dropped before the test: 1 means archived, while 0, 0.5, null or a
        // missing value do not.
        t.archived = archived && std::isfinite(*archived) && std::trunc(*archived) != 0;
        t.resume = "codex resume " + RunningServers::shellWord(*id);
        t.app = "Codex";
        traces.push_back(std::move(t));
    }
    return traces;
}

std::vector<AgentTrace> TraceReaders::readCodexThreads(const std::string& database) {
    return codexThreadsFrom(runSQLite(database, codexQuery));
}

std::string TraceReaders::rolloutThreadId(std::string_view fileName) {
    // The id is the last five groups between hyphens of the part before any "_":
    // "rollout-2025-01-02T03-04-05-aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.jsonl" gives
    // "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee". With fewer than five groups that whole part is the
    // id.
    auto dot = fileName.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    auto parts = piecesOf(stem, '_');
    std::string first = parts.empty() ? std::string(stem) : parts.front();
    auto groups = piecesOf(first, '-');
    if (groups.size() < 5) return first;
    std::vector<std::string> last(groups.end() - 5, groups.end());
    return joined(last, "-");
}

std::vector<AgentTrace> TraceReaders::readCodexRollout(const std::string& file) {
    auto peek = Sessions::peekRollout(file);
    // A trace needs a folder, so a rollout whose first part names none gives an empty list. The
    // file is read on each call, as Sessions::codexCache is not used here.
    if (!peek.cwd) return {};
    AgentTrace t;
    t.tool = "Codex";
    t.id = rolloutThreadId(lastComponent(file));
    t.title = cutTitle(peek.title.value_or("Codex session"));
    t.folder = *peek.cwd;
    t.lastActive = lastModified(file).value_or(Sessions::earliest);
    t.resume = "codex resume " + RunningServers::shellWord(t.id);
    t.app = "Codex";
    return {t};
}

std::vector<AgentTrace> TraceReaders::openCodeSessionsFrom(const std::vector<json>& rows) {
    std::vector<AgentTrace> traces;
    for (const auto& row : rows) {
        auto id = foreignJson::text(row, "id");
        auto directory = foreignJson::text(row, "directory");
        if (!id || !directory) continue;
        AgentTrace t;
        t.tool = "OpenCode";
        t.id = *id;
        t.title = cutTitle(foreignJson::text(row, "title").value_or("OpenCode session"));
        t.folder = *directory;
        double updated = numberOr(row, "time_updated", 0);
        // Values above 100,000,000,000 are taken as milliseconds: 1,700,000,000,000 becomes
        // 1,700,000,000 seconds, while 1,700,000,000 stays as it is.
        t.lastActive = Date{updated > 100'000'000'000.0 ? updated / 1000 : updated};
        auto archived = row.find("time_archived");
        // The column holds a time, so any value but null means archived, unlike the number tested
        // for Codex.
        t.archived = archived != row.end() && !archived->is_null();
        t.resume = "opencode --session " + RunningServers::shellWord(*id);
        traces.push_back(std::move(t));
    }
    return traces;
}

std::vector<AgentTrace> TraceReaders::readOpenCodeSessions(const std::string& database) {
    return openCodeSessionsFrom(runSQLite(database, openCodeQuery));
}

std::optional<CursorChat> TraceReaders::cursorChatFromRow(const json& row) {
    if (!row.is_object()) return std::nullopt;
    auto id = foreignJson::text(row, "id");
    auto updated = foreignJson::number(row, "updated");
    // A chat without a usable time is dropped here, where the Codex and OpenCode rows fall back to
    // 0.
    if (!id || !updated || !std::isfinite(*updated)) return std::nullopt;
    CursorChat chat;
    chat.id = *id;
    // Folders go in from the workspace to the repositories to the single files, and this order is
    // kept in the result. Absent columns add nothing.
    if (auto ws = foreignJson::text(row, "ws"); ws && !ws->empty()) chat.folders.push_back(*ws);
    if (auto repos = foreignJson::text(row, "repos"))
        for (auto& line : piecesOf(*repos, '\n')) chat.folders.push_back(std::move(line));
    if (auto files = foreignJson::text(row, "files"))
        for (const auto& line : piecesOf(*files, '\n'))
            if (auto path = fileURLPath(line)) chat.folders.push_back(*path);
    if (chat.folders.empty()) return std::nullopt;
    auto name = foreignJson::text(row, "name");
    chat.title = cutTitle(name && !name->empty() ? *name : "Cursor chat");
    // Always taken as milliseconds, with no test of the size as for OpenCode.
    chat.lastActive = Date{*updated / 1000};
    return chat;
}

std::vector<CursorChat> TraceReaders::readCursorComposer(const std::string& database) {
    std::vector<CursorChat> chats;
    // Rows that cursorChatFromRow turns down are skipped one by one, so a single odd row does not
    // cost the other chats.
    for (const auto& row : runSQLite(database, cursorComposerQuery))
        if (auto chat = cursorChatFromRow(row)) chats.push_back(std::move(*chat));
    return chats;
}

}  // namespace tolvar
