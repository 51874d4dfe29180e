/*
 * Gathers the conversations other coding tools left on this machine into one list, newest first,
 * and works out which tools are installed. A refresh goes through the stores step by step; most go
 * to `readSource`, which runs the matching reader only when the store's stamp differs from the one
 * kept in `known`. Cursor's composer chats and the searched stores have caches of their own. The
 * set `seen` ties the steps together: it stops a store being taken twice and at the end decides
 * which entries of `known` survive. Codex comes first because its merge by id must finish before
 * other tools' traces join the list.
 */
#include "sessions/AgentTraceIndex.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "sessions/ClaudeConfig.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

namespace {

// Only the last dot counts, and a leading dot starts a hidden name, not an extension: "a.tar.gz"
// gives "gz", ".db" gives an empty string.
std::string extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot + 1));
}

// Follows the same dot rule as `extensionOf`, so "state_5.sqlite" becomes "state_5" and ".db"
// stays whole.
std::string withoutExtension(std::string_view name) {
    auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// The value is copied at once, because the pointer from getenv can become invalid when the
// environment changes.
std::optional<std::string> fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The number after the last "_" of a state database's name; 0 when it is not one.
long long stateNumber(std::string_view name) {
    // "state_12.sqlite" has the stem "state_12", the digits "12" and so the number 12. A stem
    // without "_" is parsed from its start.
    std::string stem = withoutExtension(name);
    auto underscore = stem.rfind('_');
    std::string_view digits = std::string_view(stem).substr(underscore == std::string::npos ? 0 : underscore + 1);
    long long number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The digits must be used up to the last character: "12b" stops early and gives 0, as does a
    // number too large for long long.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return number;
}

// The stamp of an item whose file information cannot be had. Any later real time wins over it in
// the std::max calls of `sourceStamp`.
constexpr double distantPast = Sessions::earliest.seconds;

double modifiedSeconds(const std::string& path) {
    auto info = fileInfo(path);
    if (!info) return distantPast;
    // A double holds present-day seconds in steps of about 0.0000002, so two writes closer
    // together than that can get the same stamp.
    return static_cast<double>(info->modifiedSeconds) + static_cast<double>(info->modifiedNanoseconds) / 1e9;
}

}  // namespace

// ---- roots ----------------------------------------------------------------------------------------

AgentTraceIndex::Roots::Roots(std::string home) : home(std::move(home)), appSupport(joinPath(this->home, ".config")) {}

// The constructor fills `appSupport` with ".config" under the home folder; here the platform's own
// answer replaces it. Variables that are not set stay nullopt, and `refresh` then falls back to
// places under `home`.
AgentTraceIndex::Roots AgentTraceIndex::Roots::standard() {
    Roots roots(Paths::userHome());
    roots.appSupport = Paths::applicationSupport();
    roots.codexHome = fromEnvironment("CODEX_HOME");
    roots.codexDB = fromEnvironment("CODEX_SQLITE_HOME");
    roots.opencodeDB = fromEnvironment("OPENCODE_DB");
    roots.copilotHome = fromEnvironment("COPILOT_HOME");
    roots.dataHome = fromEnvironment("XDG_DATA_HOME");
    return roots;
}

// ---- installed tools ------------------------------------------------------------------------------

std::vector<std::string> AgentTraceIndex::installed(const Roots& roots) {
    return installed(roots, {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}, {"/usr/share/applications"});
}

// Three kinds of evidence add to one set: desktop entries, executable commands and data folders. A
// tool that shows up in several of them is still listed once.
std::vector<std::string> AgentTraceIndex::installed(const Roots& roots, const std::vector<std::string>& commandFolders,
                                                    const std::vector<std::string>& applicationFolders) {
    std::set<std::string> found;
    // Desktop applications: their .desktop entries stand in for application bundles.
    static const std::vector<std::pair<std::vector<std::string>, std::string>> applications{
        {{"claude", "claude-desktop"}, "Claude app"},
        {{"codex"}, "Codex"},
        {{"cursor"}, "Cursor"},
        {{"code"}, "VS Code"},
        {{"windsurf"}, "Windsurf"},
        {{"kiro"}, "Kiro"},
        {{"trae"}, "Trae"},
        {{"codium", "vscodium"}, "VSCodium"},
        {{"positron"}, "Positron"},
        {{"void"}, "Void"}};
    // A copy of the system folders, extended by the user's own entries, so that applications
    // installed for one user are found too.
    std::vector<std::string> appFolders = applicationFolders;
    appFolders.push_back(joinPath(roots.home, ".local/share/applications"));
    for (const auto& [ids, tool] : applications)
        for (const auto& folder : appFolders)
            for (const auto& id : ids)
                if (fileExists(joinPath(folder, id + ".desktop"))) found.insert(tool);

    // The second text must match the spelling in the other two tables, or a tool would be listed
    // twice under two names. "cursor-agent" and the desktop entry "cursor", for example, both give
    // "Cursor".
    static const std::vector<std::pair<std::string, std::string>> commands{{"claude", "Claude Code"},
                                                                           {"codex", "Codex"},
                                                                           {"gemini", "Gemini CLI"},
                                                                           {"cursor-agent", "Cursor"},
                                                                           {"aider", "Aider"},
                                                                           {"opencode", "OpenCode"},
                                                                           {"goose", "Goose"},
                                                                           {"amp", "Amp"},
                                                                           {"qwen", "Qwen Code"},
                                                                           {"crush", "Crush"},
                                                                           {"copilot", "GitHub Copilot CLI"},
                                                                           {"droid", "Factory Droid"},
                                                                           {"grok", "Grok CLI"},
                                                                           {"auggie", "Augment"},
                                                                           {"cline", "Cline"},
                                                                           {"kiro-cli", "Kiro"}};
    // The folders are checked directly and PATH is not consulted, so a command installed elsewhere
    // is found only through its desktop entry or data folder.
    std::vector<std::string> commandPlaces = commandFolders;
    for (const char* inHome :
         {".local/bin", ".npm-global/bin", ".bun/bin", ".cargo/bin", ".claude/local", ".volta/bin"})
        commandPlaces.push_back(joinPath(roots.home, inHome));
    for (const auto& [command, tool] : commands)
        for (const auto& folder : commandPlaces)
            if (isExecutableFile(joinPath(folder, command))) {
                // One hit is enough. The break leaves only the loop over folders; the next command
                // is still looked up.
                found.insert(tool);
                break;
            }

    // Data left under the home folder counts as a sign of the tool even when its command is in
    // none of the folders above. GitHub Copilot CLI has two entries because either folder will do.
    static const std::vector<std::pair<std::string, std::string>> dataFolders{
        {".claude/projects", "Claude Code"},
        {".codex", "Codex"},
        {".gemini", "Gemini CLI"},
        {".cursor", "Cursor"},
        {".local/share/opencode", "OpenCode"},
        {".cline", "Cline"},
        {".local/share/goose", "Goose"},
        {".qwen", "Qwen Code"},
        {".copilot/session-state", "GitHub Copilot CLI"},
        {".local/share/amp/threads", "Amp"},
        {".copilot/history-session-state", "GitHub Copilot CLI"}};
    for (const auto& [path, tool] : dataFolders)
        if (fileExists(joinPath(roots.home, path))) found.insert(tool);

    if (ClaudeConfig::projectFolders(roots.home, ClaudeConfig::processEnvironment()).size() > 1)
        found.insert("Claude Code");
    // The set is already sorted and free of duplicates, which gives the order the header promises.
    return {found.begin(), found.end()};
}

// ---- stamps ---------------------------------------------------------------------------------------

double AgentTraceIndex::sourceStamp(const std::string& path) {
    // The stamp is the latest of several times. With a folder at 100, a file in it at 140, its
    // "chats" at 120 and a chat file at 180, the result is 180.
    double stamp = modifiedSeconds(path);
    // SQLite in write-ahead mode puts new rows in the "-wal" file first and can leave the main
    // file untouched for a long time. Without this second look, fresh conversations would be
    // missed until a checkpoint.
    auto extension = extensionOf(lastComponent(path));
    if (extension == "sqlite" || extension == "db" || extension == "vscdb")
        stamp = std::max(stamp, modifiedSeconds(path + "-wal"));
    // A folder's own time changes when entries are added or removed, not when a file in it is
    // rewritten, so the items are looked at as well. Apart from "chats", nothing deeper than one
    // level affects the stamp.
    if (isDirectory(path)) {
        for (const auto& item : folders::list(path)) {
            std::string inside = joinPath(path, item.name);
            stamp = std::max(stamp, modifiedSeconds(inside));
            if (item.name == "chats")
                for (const auto& chat : folders::list(inside))
                    stamp = std::max(stamp, modifiedSeconds(joinPath(inside, chat.name)));
        }
    }
    return stamp;
}

// ---- refresh --------------------------------------------------------------------------------------

template <class Reader>
void AgentTraceIndex::readSource(const std::string& path, std::set<std::string>& seen, std::vector<AgentTrace>& out,
                                 Reader&& reader) {
    // A store two steps reach (a Gemini folder by key and by project root) is read and counted once.
    if (!seen.insert(path).second) return;
    // Taken before the read: if the store is written to meanwhile, the kept stamp is the older one
    // and the next refresh reads again.
    double stamp = sourceStamp(path);
    auto entry = known.find(path);
    // Any difference counts, not just a later time, so a store replaced by an older copy is read
    // again too.
    if (entry == known.end() || entry->second.stamp != stamp) {
        ++reads;
        // The reader runs here, inside the call, so the callers' lambdas may capture loop
        // variables by reference.
        entry = known.insert_or_assign(path, Known{stamp, reader()}).first;
    }
    // The traces are copied out, so the merging and sorting in `refresh` leave the cached ones as
    // they were read.
    out.insert(out.end(), entry->second.traces.begin(), entry->second.traces.end());
}

namespace {

// Codex traces by id: the first one stays (the state database's), taking the later time.
std::vector<AgentTrace> mergedById(std::vector<AgentTrace> traces) {
    std::vector<AgentTrace> merged;
    // Maps an id to a position in `merged`. Positions stay valid when the vector grows, where
    // pointers or references would not.
    std::map<std::string, size_t> at;
    for (auto& trace : traces) {
        // If the database gives a thread time 100 and its rollout file gives 130, one trace
        // remains, with the database's title and time 130.
        auto [it, added] = at.emplace(trace.id, merged.size());
        if (added)
            merged.push_back(std::move(trace));
        else
            merged[it->second].lastActive = std::max(merged[it->second].lastActive, trace.lastActive);
    }
    return merged;
}

}  // namespace

std::vector<AgentTrace> AgentTraceIndex::refresh(const std::vector<std::string>& folders, const Roots& roots,
                                                 Date now) {
    std::vector<AgentTrace> out;
    // Every path given to `readSource` lands here, whether read or taken from the cache. Step 12
    // drops the entries of `known` that are not in it, so a step that bypasses `readSource` must
    // keep its own cache.
    std::set<std::string> seen;
    const std::string& home = roots.home;
    std::string codexHome = roots.codexHome.value_or(joinPath(home, ".codex"));

    // 1. the highest-numbered Codex state database
    std::string codexDBFolder = roots.codexDB.value_or(codexHome);
    // Stays empty when the folder holds no matching file; the rollout files are then the only
    // source for Codex.
    std::optional<std::string> stateDB;
    long long highest = 0;
    for (const auto& item : folders::list(codexDBFolder)) {
        if (!item.name.starts_with("state_") || extensionOf(item.name) != "sqlite") continue;
        long long number = stateNumber(item.name);
        // Numbers are compared as numbers, so "state_12.sqlite" beats "state_5.sqlite", which
        // sorts after it as text. The test for an empty `stateDB` lets a file with number 0 be
        // chosen when there is nothing better.
        if (!stateDB || number > highest) {
            stateDB = joinPath(codexDBFolder, item.name);
            highest = number;
        }
    }
    // Must run before the rollout files are read, since `mergedById` keeps the first trace of an
    // id.
    if (stateDB) readSource(*stateDB, seen, out, [&] { return TraceReaders::readCodexThreads(*stateDB); });

    // 2. the Codex rollout files
    std::vector<std::string> rollouts;
    folders::walk(joinPath(codexHome, "sessions"), [&](const folders::WalkedFile& file) {
        if (extensionOf(file.name) == "jsonl") rollouts.push_back(file.path);
    });
    // Each file is a store with its own stamp, so a conversation that has grown costs one read and
    // the others come from the cache. `out` holds nothing but Codex traces until the merge below,
    // so equal ids from other tools cannot be folded together.
    for (const auto& rollout : rollouts)
        readSource(rollout, seen, out, [&] { return TraceReaders::readCodexRollout(rollout); });

    // 3. one trace per Codex thread
    out = mergedById(std::move(out));

    // 4. the stores kept per asked folder
    std::string geminiTmp = joinPath(home, ".gemini/tmp");
    // These stores are reached by a name computed from the asked folder or lie in the folder
    // itself, so conversations in its subfolders are not found by this step.
    for (const auto& folder : folders) {
        std::string gemini = joinPath(geminiTmp, TraceReaders::geminiProjectKey(folder));
        if (isDirectory(gemini))
            readSource(gemini, seen, out, [&] { return TraceReaders::readGeminiProject(gemini, folder); });
        std::string transcripts = joinPath(
            joinPath(joinPath(home, ".cursor/projects"), TraceReaders::cursorProjectName(folder)), "agent-transcripts");
        if (isDirectory(transcripts)) {
            for (const auto& item : folders::list(transcripts)) {
                // Two layouts are accepted: "abc.jsonl" directly in the folder, or a folder "abc"
                // holding "abc/abc.jsonl".
                std::string transcript = extensionOf(item.name) == "jsonl"
                                             ? joinPath(transcripts, item.name)
                                             : joinPath(joinPath(transcripts, item.name), item.name + ".jsonl");
                // For an item that is neither layout the built path leads nowhere, and it is
                // passed over here.
                if (fileExists(transcript))
                    readSource(transcript, seen, out,
                               [&] { return TraceReaders::readCursorTranscript(transcript, folder); });
            }
        }
        std::string aider = joinPath(folder, ".aider.chat.history.md");
        if (fileExists(aider))
            readSource(aider, seen, out, [&] { return TraceReaders::readAiderHistory(aider, folder); });
    }

    // 5. Gemini CLI folders by their recorded project root
    for (const auto& item : folders::list(geminiTmp)) {
        std::string project = joinPath(geminiTmp, item.name);
        auto bytes = readFile(joinPath(project, ".project_root"), 1 << 20);
        // Without a recorded root the folder cannot be tied to a project here; step 4 may still
        // have reached it by its key.
        if (!bytes) continue;
        // The root is compared character by character, so a line break at the end of the file
        // would spoil the match.
        std::string root = trimmed(decodeUTF8Lossy(*bytes));
        // Subfolders count here: with "/work" asked, a project recorded at "/work/app" is taken.
        bool asked = std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return pathWithin(root, f); });
        // A folder already taken in step 4 is in `seen`, and `readSource` returns without adding
        // it again.
        if (asked) readSource(project, seen, out, [&] { return TraceReaders::readGeminiProject(project, root); });
    }

    // 6. GitHub Copilot CLI
    std::string sessionState = joinPath(roots.copilotHome.value_or(joinPath(home, ".copilot")), "session-state");
    for (const auto& item : folders::list(sessionState)) {
        std::string session = joinPath(sessionState, item.name);
        // Either file marks a session. The store is the whole session folder, whose stamp covers
        // both files because they lie directly in it.
        if (fileExists(joinPath(session, "workspace.yaml")) || fileExists(joinPath(session, "events.jsonl")))
            readSource(session, seen, out, [&] { return TraceReaders::readCopilotSession(session); });
    }

    // 7. Amp
    std::string threads = joinPath(roots.dataHome.value_or(joinPath(home, ".local/share")), "amp/threads");
    for (const auto& item : folders::list(threads)) {
        if (!item.name.starts_with("T-") || extensionOf(item.name) != "json") continue;
        std::string thread = joinPath(threads, item.name);
        readSource(thread, seen, out, [&] { return TraceReaders::readAmpThread(thread); });
    }

    // 8. OpenCode
    std::vector<std::string> openCode;
    // A database named by the environment replaces the search of the default folder rather than
    // adding to it.
    if (roots.opencodeDB) {
        openCode.push_back(*roots.opencodeDB);
    } else {
        std::string share = joinPath(home, ".local/share/opencode");
        for (const auto& item : folders::list(share))
            if (item.name.starts_with("opencode") && extensionOf(item.name) == "db")
                openCode.push_back(joinPath(share, item.name));
    }
    // Needed for the path from the environment, which may name a file that is not there.
    for (const auto& database : openCode)
        if (fileExists(database))
            readSource(database, seen, out, [&] { return TraceReaders::readOpenCodeSessions(database); });

    // 9. the editors' workspaces
    for (const char* editor :
         {"Cursor", "Code", "Code - Insiders", "Windsurf", "VSCodium", "Kiro", "Trae", "Void", "Positron"}) {
        std::string storage = joinPath(joinPath(roots.appSupport, editor), "User/workspaceStorage");
        for (const auto& item : folders::list(storage)) {
            std::string workspace = joinPath(storage, item.name);
            // The cache key is the workspace folder rather than its "workspace.json", so a change
            // to another file directly in the folder also leads to a new read.
            readSource(workspace, seen, out, [&] {
                return TraceReaders::readEditorWorkspace(joinPath(workspace, "workspace.json"), workspace, editor);
            });
        }
    }

    // 10. Cursor's composer chats, placed in the deepest asked folders they worked in
    std::string cursorState = joinPath(roots.appSupport, "Cursor/User/globalStorage/state.vscdb");
    // Once the database is gone, its chats must not live on in the cache.
    if (!fileExists(cursorState)) {
        cursorChats.reset();
    } else {
        double stamp = sourceStamp(cursorState);
        // The chats are kept as read, without a place. The asked folders can change while the
        // database does not, so the placing below is done afresh on each refresh.
        if (!cursorChats || cursorChats->stamp != stamp) {
            ++reads;
            cursorChats = CursorChats{stamp, TraceReaders::readCursorComposer(cursorState)};
        }
        for (const auto& chat : cursorChats->chats) {
            std::vector<std::string> matched;
            for (const auto& folder : folders)
                if (std::any_of(chat.folders.begin(), chat.folders.end(),
                                [&](const auto& f) { return pathWithin(f, folder); }))
                    matched.push_back(folder);
            // With "/work" and "/work/app" asked, a chat that worked in "/work/app/src" matches
            // both, and "/work" is dropped because it contains the other. Matches that do not
            // contain one another all stay, so one chat can yield several traces.
            std::vector<std::string> deepest;
            for (const auto& folder : matched)
                if (std::none_of(matched.begin(), matched.end(),
                                 [&](const auto& other) { return other != folder && pathWithin(other, folder); }))
                    deepest.push_back(folder);
            // A chat outside the asked folders is still reported, under the first folder it
            // recorded. This relies on each chat having at least one folder.
            if (deepest.empty()) deepest.push_back(chat.folders.front());
            for (const auto& folder : deepest)
                out.push_back(
                    AgentTrace{"Cursor", chat.id, chat.title, folder, chat.lastActive, false, std::nullopt, "Cursor"});
        }
    }

    // 11. the folder search of the other tools' stores
    auto searched = searchToolStores(folders, roots, now);
    // These traces come from `searchedFiles`, which the search trims itself; they take no part in
    // `seen`.
    out.insert(out.end(), searched.begin(), searched.end());

    // 12. the cache never outgrows the last refresh
    std::erase_if(known, [&](const auto& entry) { return !seen.contains(entry.first); });

    // 13. newest first; equal times in the order collected
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.lastActive > b.lastActive; });
    return out;
}

}  // namespace tolvar
