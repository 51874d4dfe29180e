/*
 * Checks how traces of many coding tools are collected from their stores on disk and assigned to
 * project folders. Each test builds a throwaway home with small databases and files, then calls
 * refresh, which reads the known stores, or searchToolStores, which looks for the asked folder
 * paths in the text of files. The index keeps what it has read between calls, so the order of
 * calls on one index matters, and its reads counter shows whether a call used that cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TraceFixtures.hpp"
#include "foundation/JsonCoding.hpp"
#include "sessions/AgentTraceIndex.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A home with one store of each kind that the index reads for every project, and the per-folder
// stores of one project folder.
struct TraceHome {
    // The order of these members matters: app is built from dir, and the constructor uses both.
    TempDir dir;
    std::string app = dir / "work/app";
    Date now = Date::now();

    TraceHome() {
        // Number 5 beside number 12 tells numeric order from text order, in which "5" would come
        // last. Its thread must not show up in any result.
        sqlite(dir, dir / ".codex/state_5.sqlite",
               std::string(codexSchema()) + "insert into threads values('old', '/work/x', 'n', null, null, 1, 0);\n");
        // The same thread id is used by the rollout file below, so the two sources have to be
        // merged into one trace.
        sqlite(dir, dir / ".codex/state_12.sqlite",
               std::string(codexSchema()) + "insert into threads values('t1', " + sqlText(app) +
                   ", 'From the database', null, null, 1000, 1);\n");
        auto rollout =
            dir.write(".codex/sessions/2025/01/31/t1.jsonl", R"({"type":"session_meta","payload":{"cwd":"/elsewhere"}})"
                                                             "\n");
        // Later than the time 1000 in the database, to show which of the two times is kept.
        setModified(rollout, Date{2000});
        sqlite(
            dir, dir / ".local/share/opencode/opencode.db",
            std::string(openCodeSchema()) + "insert into session values('o1', '/work/lib', 'OC', 1700000000, null);\n");
        dir.write(".config/Code/User/workspaceStorage/h1/workspace.json", R"({"folder":"file:///work/lib"})");
        // Amp's folder is given as a file URI and must come out as a plain path.
        dir.write(".local/share/amp/threads/T-1.json",
                  json{{"env", {{"initial", {{"trees", json::array({{{"uri", "file:///work/lib"}}})}}}}}}.dump());
        dir.write(".copilot/session-state/c1/workspace.yaml", "cwd: /work/lib\n");
        // Gemini CLI keeps the folder under its key and records the folder in it too.
        std::string gemini = ".gemini/tmp/" + TraceReaders::geminiProjectKey(app);
        // This makes the Gemini folder reachable in two ways, by its key and by the path recorded
        // in it.
        dir.write(gemini + "/.project_root", app + "\n");
        dir.write(gemini + "/chats/session-1.json",
                  R"({"sessionId":"g1","messages":[{"type":"user","content":"Hi"}]})");
        // Aider keeps its history inside the project, so this store can be found just by asking
        // about that folder.
        dir.write("work/app/.aider.chat.history.md", "#### Add tests\n");
        dir.write(".cursor/projects/" + TraceReaders::cursorProjectName(app) + "/agent-transcripts/a1.jsonl",
                  R"({"role":"user","message":{"content":"Fix it"}})"
                  "\n");
        // The asked folder appears here as text in the file, and the trace gets the file's path as
        // its id.
        dir.write(".local/share/goose/sessions/s1.jsonl", R"({"cwd":")" + app +
                                                              R"("})"
                                                              "\n");
    }

    AgentTraceIndex::Roots roots() const { return AgentTraceIndex::Roots(dir.path()); }
};

// Tool, id and folder identify a trace; title and time are left out. Sorting makes the comparison
// independent of the modification times of files written a moment apart.
std::vector<std::string> keys(const std::vector<AgentTrace>& traces) {
    std::vector<std::string> out;
    for (const auto& t : traces) out.push_back(t.tool + ":" + t.id + ":" + t.folder);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(AgentTraceIndex, ReadsEveryStoreOnceAndReturnsEveryTraceNewestFirst) {
    TraceHome home;
    AgentTraceIndex index;
    // One folder is asked about, yet traces of /work/lib come back too: stores shared by all
    // projects are returned in full.
    auto traces = index.refresh({home.app}, home.roots(), home.now);
    EXPECT_EQ(keys(traces), (std::vector<std::string>{
                                "Aider:aider:" + home.app,
                                "Amp:T-1:/work/lib",
                                "Codex:t1:" + home.app,
                                "Cursor:a1:" + home.app,
                                "Gemini CLI:g1:" + home.app,
                                "GitHub Copilot CLI:c1:/work/lib",
                                "Goose:" + home.dir.path() + "/.local/share/goose/sessions/s1.jsonl:" + home.app,
                                "OpenCode:o1:/work/lib",
                                "VS Code:h1:/work/lib",
                            }));
    // Files can have equal times, so neighbours may tie; an older trace must not come before a
    // newer one.
    EXPECT_TRUE(std::is_sorted(traces.begin(), traces.end(),
                               [](const auto& a, const auto& b) { return a.lastActive > b.lastActive; }));
    // Only the highest-numbered state database; its thread keeps its own fields and takes the
    // rollout file's later time.
    auto codex = std::find_if(traces.begin(), traces.end(), [](const auto& t) { return t.tool == "Codex"; });
    // Title, folder and archived flag come from the database row; the rollout file's /elsewhere
    // does not replace the folder.
    EXPECT_EQ(codex->title, "From the database");
    EXPECT_TRUE(codex->archived);
    EXPECT_EQ(codex->lastActive, Date{2000});
}

TEST(AgentTraceIndex, AnUnchangedSecondRefreshReadsNothingAndATouchedWalRereadsOnlyItsDatabase) {
    TraceHome home;
    AgentTraceIndex index;
    // The same now is passed to every call, so the passing of time cannot cause a difference.
    auto first = index.refresh({home.app}, home.roots(), home.now);
    auto afterFirst = index.reads;
    // Without this the comparison below would also pass if the counter never moved.
    EXPECT_GT(afterFirst, 0);

    EXPECT_EQ(index.refresh({home.app}, home.roots(), home.now), first);
    EXPECT_EQ(index.reads, afterFirst);

    auto wal = home.dir.write(".local/share/opencode/opencode.db-wal", "");
    // SQLite may hold new data in the -wal file while the database file keeps its old time, so the
    // later of the two times has to count. The file is empty, so the traces stay equal and just
    // the read count shows the reread.
    setModified(wal, home.now + 60);
    EXPECT_EQ(index.refresh({home.app}, home.roots(), home.now), first);
    EXPECT_EQ(index.reads, afterFirst + 1);
    // The stamp is in whole seconds: the time is rounded down before the 60 seconds are compared.
    EXPECT_EQ(index.known.at(home.dir / ".local/share/opencode/opencode.db").stamp, std::floor(home.now.seconds) + 60);
}

TEST(AgentTraceIndex, AGeminiFolderReachedByKeyAndByProjectRootGivesEachTraceOnce) {
    TraceHome home;
    AgentTraceIndex index;
    auto traces = index.refresh({home.app}, home.roots(), home.now);
    // Both routes lead to the same folder, and its chat must not be listed twice.
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(), [](const auto& t) { return t.tool == "Gemini CLI"; }), 1);

    // Reached only through ".project_root" (a folder inside the asked one), it takes that folder.
    home.dir.write(".gemini/tmp/other/.project_root", home.app + "/ios\n");
    // An empty log is enough for a trace, which then takes the name of its folder, "other", as its
    // id.
    home.dir.write(".gemini/tmp/other/logs.json", "[]");
    traces = index.refresh({home.app}, home.roots(), home.now);
    auto byRoot = std::find_if(traces.begin(), traces.end(), [](const auto& t) { return t.id == "other"; });
    ASSERT_NE(byRoot, traces.end());
    // The recorded folder is kept as it is and not replaced by the asked folder that contains it.
    EXPECT_EQ(byRoot->folder, home.app + "/ios");
}

TEST(AgentTraceIndex, PerFolderStoresOfFoldersNoLongerAskedAboutLeaveTheCache) {
    TraceHome home;
    AgentTraceIndex index;
    index.refresh({home.app}, home.roots(), home.now);
    EXPECT_TRUE(index.known.contains(home.app + "/.aider.chat.history.md"));
    // Asking about no folders drops the entries that belonged to a project folder, so the cache
    // does not grow with every folder ever asked about. Goose goes as well, since its trace
    // depends on an asked path being found; OpenCode names its own folders and stays.
    auto traces = index.refresh({}, home.roots(), home.now);
    EXPECT_FALSE(index.known.contains(home.app + "/.aider.chat.history.md"));
    EXPECT_TRUE(std::none_of(traces.begin(), traces.end(), [](const auto& t) { return t.tool == "Goose"; }));
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const auto& t) { return t.tool == "OpenCode"; }));
}

TEST(AgentTraceIndex, CursorComposerChatsGoToTheDeepestAskedFolderElseTheirFirstFolder) {
    TempDir dir;
    std::string db = dir / ".config/Cursor/User/globalStorage/state.vscdb";
    // The chat names two folders. /work/app/src lies in both asked folders and /work/other just in
    // /work, so the deepest match overall is /work/app. The time is in milliseconds and must come
    // out as seconds.
    json value{{"lastUpdatedAt", 1'700'000'000'000LL},
               {"workspaceIdentifier", {{"uri", {{"fsPath", "/work/app/src"}}}}},
               {"trackedGitRepos", json::array({{{"repoPath", "/work/other"}}})}};
    sqlite(
        dir, db,
        "create table cursorDiskKV(key text unique, value blob);\ninsert into cursorDiskKV values('composerData:c1', " +
            sqlText(value.dump()) + ");\n");
    AgentTraceIndex index;
    AgentTraceIndex::Roots roots(dir.path());
    auto asked = index.refresh({"/work", "/work/app"}, roots, Date::now());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (AgentTrace{"Cursor", "c1", "Cursor chat", "/work/app", Date{1'700'000'000}, false,
                                    std::nullopt, "Cursor"}));
    // The same index now gives a different folder, so the assignment must follow the folders of
    // each call and not be kept from the first. Without a match the chat's own first folder is
    // used.
    auto none = index.refresh({}, roots, Date::now());
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].folder, "/work/app/src");

    // When the database is gone its cached chats must go too, or they would be listed for ever.
    std::rename(db.c_str(), (db + ".away").c_str());
    index.refresh({}, roots, Date::now());
    EXPECT_FALSE(index.cursorChats);
}

TEST(AgentTraceSearch, FindsFolderPathsInRecentSmallFilesOnceAndOnlyTheDeepest) {
    TempDir dir;
    Date now = Date::now();
    AgentTraceIndex::Roots roots(dir.path());
    // Sets the file time as an age before now, since the search leaves out files that are too old.
    auto write = [&](const std::string& name, const std::string& text, double age) {
        auto path = dir.write(name, text);
        setModified(path, now - age);
        return path;
    };
    write(".local/share/goose/sessions/a.jsonl", R"({"cwd":"/work/app/api"})", 86'400);
    // Slashes may be escaped in JSON and still have to match. The path counts for /work but not
    // for /work/app, because "application" merely begins with "app": a match must end at the end
    // of a path component.
    write(".local/share/goose/sessions/b.jsonl", R"({"cwd":"\/work\/application"})", 3600);
    // Eight days is beyond the age limit, while the one day of the first file is within it.
    write(".local/share/goose/sessions/old.jsonl", "/work/app", 8 * 86'400.0);
    write(".local/share/goose/sessions/node_modules/x.json", "/work/app", 0);
    // Both files are 9 MiB with the path at the very end. The text file is too big to be searched;
    // the database of the same size is searched through to its end.
    write(".qwen/tmp/big.txt", std::string(9 << 20, ' ') + "/work/app", 0);
    write(".qwen/tmp/big.sqlite", std::string(9 << 20, ' ') + "/work/app", 0);
    // This lies in the editor's storage, but the extension's folder decides the tool, so it counts
    // as Cline.
    write(".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/t/api.json", "/work/app", 0);

    AgentTraceIndex index;
    // The first file contains both asked paths, as /work is a prefix of /work/app, but gives one
    // trace, for the deeper folder.
    auto traces = index.searchToolStores({"/work", "/work/app"}, roots, now);
    EXPECT_EQ(keys(traces),
              (std::vector<std::string>{
                  "Cline:" + dir.path() +
                      "/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/t/api.json:/work/app",
                  "Goose:" + dir.path() + "/.local/share/goose/sessions/a.jsonl:/work/app",
                  "Goose:" + dir.path() + "/.local/share/goose/sessions/b.jsonl:/work",
                  "Qwen Code:" + dir.path() + "/.qwen/tmp/big.sqlite:/work/app",
              }));
    auto goose = std::find_if(traces.begin(), traces.end(),
                              [](const auto& t) { return t.folder == "/work/app" && t.tool == "Goose"; });
    EXPECT_EQ(goose->title, "Goose session (a)");

    auto reads = index.reads;
    // The same question again is answered from the cache, and the results must be the same as
    // well.
    EXPECT_EQ(keys(index.searchToolStores({"/work", "/work/app"}, roots, now)), keys(traces));
    EXPECT_EQ(index.reads, reads);
    // A cached answer says nothing about a folder that was not asked about then, so a new one
    // forces a reread. The 4 are the files that gave traces; the old one, the big text file and
    // the one in node_modules are not opened.
    index.searchToolStores({"/work", "/work/app", "/other"}, roots, now);
    EXPECT_EQ(index.reads, reads + 4);

    // A search without folders finds nothing, but must not empty the cache that the next real
    // search relies on.
    auto entries = index.searchedFiles;
    EXPECT_TRUE(index.searchToolStores({}, roots, now).empty());
    EXPECT_EQ(index.searchedFiles.size(), entries.size());
}

TEST(AgentTraceSearch, TwoFilesOfOneToolInOneFolderGiveTheNewer) {
    TempDir dir;
    Date now = Date::now();
    auto older = dir.write(".continue/sessions/one.json", "/work/app");
    // Both files name the same folder and differ in age alone, two hours against one minute, so
    // the time must decide and not the name or the order of the directory listing.
    setModified(older, now - 7200);
    auto newer = dir.write(".continue/sessions/two.json", "/work/app");
    setModified(newer, now - 60);
    AgentTraceIndex index;
    auto traces = index.searchToolStores({"/work/app"}, AgentTraceIndex::Roots(dir.path()), now);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].id, newer);
}
