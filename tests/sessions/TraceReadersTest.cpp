/*
 * Checks the readers that turn other coding tools' stores into AgentTrace values, or CursorChat
 * values for Cursor's composer. Each test builds a small store in a temp folder, as a SQLite
 * database, JSON, JSON lines, YAML or Markdown, calls one reader and compares the results. The
 * fixtures mix good entries with ones that lack a folder, a time or a title, to fix which are
 * dropped and which get a fallback. Where a store holds no time of its own, the file's
 * modification time is used, so it is stamped after the last write.
 */
#include <gtest/gtest.h>

#include "TraceFixtures.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/ProgramLocator.hpp"
#include "sessions/TraceReaders.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// Each row stands for one case: a title with a line break, a long first message with a time that
// is not a number, an empty folder, no title at all, and an id with shell characters. The row
// without a folder, t3, is left out by the reader, so five rows give four traces.
std::string codexDatabase(const TempDir& dir, const std::string& name) {
    std::string path = dir / name;
    sqlite(dir, path,
           std::string(codexSchema()) +
               "insert into threads values('t1', '/work/app', '', 'Line one' || char(10) || 'Line two', 'first', "
               "1700000000, 0);\n"
               "insert into threads values('t2', '/work/app/ios', null, null, '" +
               std::string(100, 'x') +
               "', 'soon', 3);\n"
               "insert into threads values('t3', '', 'no folder', null, null, 1, 0);\n"
               "insert into threads values('t4', '/work/other', '', '', '', null, 0);\n"
               "insert into threads values('x; touch /tmp/pwned', '/work/odd', 'odd id', null, null, 5, 0);\n");
    return path;
}

}  // namespace

TEST(TraceReaders, CodexThreadsGiveTitlesFoldersTimesAndQuotedResumeLines) {
    TempDir dir;
    auto traces = TraceReaders::readCodexThreads(codexDatabase(dir, "state_5.sqlite"));
    ASSERT_EQ(traces.size(), 4u);
    // The name is empty, so the title column is used ahead of the first message, with its line
    // break turned into a blank.
    EXPECT_EQ(traces[0], (AgentTrace{"Codex", "t1", "Line one Line two", "/work/app", Date{1'700'000'000}, false,
                                     "codex resume t1", "Codex"}));
    // Name and title are both null here, so the first message serves, cut from 100 characters to
    // 80.
    EXPECT_EQ(traces[1].title, std::string(80, 'x'));
    EXPECT_EQ(traces[1].folder, "/work/app/ios");
    EXPECT_EQ(traces[1].lastActive, Date{0});  // not a number
    // The column holds 3: a value other than 0 counts as archived.
    EXPECT_TRUE(traces[1].archived);
    EXPECT_EQ(traces[2].title, "Codex thread");
    // Unquoted, the semicolon would end the command and start another. A plain id such as t1 is
    // left without quotes.
    EXPECT_EQ(traces[3].resume, "codex resume 'x; touch /tmp/pwned'");
}

TEST(TraceReaders, ADatabasePathWithQueryAndFragmentMarksIsReadAsItsPath) {
    // In a URI "?" starts the parameters, "#" starts the fragment and "%" starts an escape, so
    // these and the blank are percent-encoded while slashes stay.
    EXPECT_EQ(TraceReaders::sqliteURI("/tmp/a?b#c%d e.sqlite", "mode=ro"),
              "file:/tmp/a%3Fb%23c%25d%20e.sqlite?mode=ro");
    // A path that begins with two slashes gets two more in front. With "file:" alone before it,
    // "host" would be read as the URI's authority and not as part of the path.
    EXPECT_EQ(TraceReaders::sqliteURI("//host/x.db", "immutable=1"), "file:////host/x.db?immutable=1");

    TempDir dir;
    // A file named like a URI parameter beside it would be opened if the name were cut at "?".
    auto odd = codexDatabase(dir, "we?ird#na%20me.sqlite");
    sqlite(dir, dir / "we",
           std::string(codexSchema()) + "insert into threads values('wrong', '/x', 'n', null, null, 1, 0);\n");
    auto traces = TraceReaders::readCodexThreads(odd);
    // Four rows led by t1 show that the odd name was opened, since the database called "we" holds
    // a single row.
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].id, "t1");
}

TEST(TraceReaders, AMissingProgramOrABrokenDatabaseGivesNoRows) {
    TempDir dir;
    auto broken = dir.write("state_1.sqlite", "this is not a database");
    EXPECT_TRUE(TraceReaders::readCodexThreads(broken).empty());
    // A database like this gives four rows when the program is there, so the empty result comes
    // from the override and not from the data.
    auto good = codexDatabase(dir, "state_2.sqlite");
    ScopedProgramOverride missing("sqlite3", std::nullopt);
    EXPECT_TRUE(TraceReaders::readCodexThreads(good).empty());
}

TEST(TraceReaders, OpenCodeTimesInMillisecondsAndSecondsAgreeAndArchivedMeansNotNull) {
    TempDir dir;
    std::string db = dir / "opencode.db";
    // The first two rows hold the same moment, once in milliseconds and once in seconds. Row "s"
    // has 0 as its archive time and still counts as archived, because here the test is for null,
    // unlike the Codex flag. The row whose id is the number 7 is dropped, which leaves three.
    sqlite(dir, db,
           std::string(openCodeSchema()) +
               "insert into session values('ms', '/work/app', 'Millis', 1700000000000, null);\n"
               "insert into session values('s', '/work/app', '', 1700000000, 0);\n"
               "insert into session values('n', '/work/app', null, 'soon', 5);\n"
               "insert into session values(7, '/work/app', 'number id', 1, null);\n");
    auto traces = TraceReaders::readOpenCodeSessions(db);
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0], (AgentTrace{"OpenCode", "ms", "Millis", "/work/app", Date{1'700'000'000}, false,
                                     "opencode --session ms", std::nullopt}));
    EXPECT_EQ(traces[1].lastActive, traces[0].lastActive);
    // An empty title is kept as it is; the fallback is for a null one, as in the next row.
    EXPECT_EQ(traces[1].title, "");
    EXPECT_TRUE(traces[1].archived);
    EXPECT_EQ(traces[2].title, "OpenCode session");
    EXPECT_EQ(traces[2].lastActive, Date{0});
}

TEST(TraceReaders, CursorComposerRowsBecomeChatsWithTheirFolders) {
    TempDir dir;
    std::string db = dir / "state.vscdb";
    // The id follows the prefix "composerData:" in the key, and the reader returns it without that
    // prefix. The JSON passes through sqlText so that a single quote in it cannot end the SQL
    // literal.
    auto composer = [](const std::string& id, const json& value) {
        return "insert into cursorDiskKV values('composerData:" + id + "', " + sqlText(value.dump()) + ");\n";
    };
    // c1 takes folders from its workspace and its tracked repositories. c2 has neither and falls
    // back on its file states, where the remote URI is dropped. c3 has no path and c4 has no time,
    // so neither becomes a chat.
    sqlite(dir, db,
           "create table cursorDiskKV(key text unique, value blob);\n" +
               composer("c1", {{"name", "Fix login"},
                               {"lastUpdatedAt", 1'700'000'000'000LL},
                               {"workspaceIdentifier", {{"uri", {{"fsPath", "/work/app"}}}}},
                               {"trackedGitRepos", json::array({{{"repoPath", "/work/lib"}}})}}) +
               composer("c2",
                        {{"lastUpdatedAt", 1'700'000'001'000LL},
                         {"originalFileStates",
                          {{"file:///work/app/README.md", json::object()}, {"vscode-remote://x/y", json::object()}}}}) +
               composer("c3", {{"name", "nowhere"}, {"lastUpdatedAt", 5}}) +
               composer("c4", {{"name", "no time"}, {"workspaceIdentifier", {{"uri", {{"fsPath", "/w"}}}}}}));
    auto chats = TraceReaders::readCursorComposer(db);
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0], (CursorChat{"c1", "Fix login", Date{1'700'000'000}, {"/work/app", "/work/lib"}}));
    EXPECT_EQ(chats[1], (CursorChat{"c2", "Cursor chat", Date{1'700'000'001}, {"/work/app/README.md"}}));
}

TEST(TraceReaders, CodexRolloutIdIsTheUuidAtTheEndOfItsName) {
    // The timestamp in the name has dashes too, so the id is the last five dash-separated groups,
    // not what follows the first dash.
    EXPECT_EQ(TraceReaders::rolloutThreadId("rollout-2025-01-31T10-20-30-0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b.jsonl"),
              "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b");
    // A name with no such ending is used whole, without its extension.
    EXPECT_EQ(TraceReaders::rolloutThreadId("notes.jsonl"), "notes");
    // What follows the underscore is dropped, which leaves "a-b".
    EXPECT_EQ(TraceReaders::rolloutThreadId("a-b_c-d-e-f-g.jsonl"), "a-b");

    SessionHome home;
    auto file = home.rollout("rollout-2025-01-31T10-20-30-0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b.jsonl",
                             {R"({"type":"session_meta","payload":{"cwd":"/work/app"}})"}, Date{1'700'000'000});
    auto traces = TraceReaders::readCodexRollout(file);
    ASSERT_EQ(traces.size(), 1u);
    // The rollout holds no user message, so the title is the fallback. The resume line uses the id
    // from the name, and the time is that of the file.
    EXPECT_EQ(traces[0],
              (AgentTrace{"Codex", "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", "Codex session", "/work/app",
                          Date{1'700'000'000}, false, "codex resume 0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", "Codex"}));
}

TEST(TraceReaders, GeminiKeyIsTheSha256OfThePathAndChatsGiveTheirIdsAndTitles) {
    // printf %s adds no line break, so the hash covers the bytes of the path alone. sha256sum
    // prints a file name after the digest, and cut removes it.
    auto expected = trimmed(shOut("printf %s /Users/me/app | sha256sum | cut -d' ' -f1"));
    EXPECT_EQ(TraceReaders::geminiProjectKey("/Users/me/app"), expected);
    EXPECT_EQ(TraceReaders::geminiProjectKey("/Users/me/app").size(), 64u);
    // The path is hashed as given: a slash at the end makes another key, so callers must use the
    // same spelling as the tool.
    EXPECT_NE(TraceReaders::geminiProjectKey("/Users/me/app/"), expected);

    TempDir dir;
    std::string project = dir / "proj";
    // The line that is not JSON is skipped, and so is the content part without text. The title is
    // then trimmed and its line break becomes a blank.
    auto withId = dir.write("proj/chats/session-1.jsonl",
                            joinedLines({R"({"sessionId":"g-1","type":"info"})", "not json",
                                         R"({"type":"user","content":[{"x":1},{"text":"  Add a cache\nplease "}]})"}));
    setModified(withId, Date{1'700'000'100});
    // Without a sessionId the file name becomes the id, and there is no resume line, since that
    // name is not known to be a session. Content may also be a single object instead of a list.
    auto withoutId = dir.write("proj/chats/session-2.json",
                               R"({"messages":[{"type":"gemini"},{"type":"user","content":{"text":"Hi"}}]})");
    setModified(withoutId, Date{1'700'000'200});
    dir.write("proj/chats/notes.txt", "ignored");
    auto traces = TraceReaders::readGeminiProject(project, "/work/app");
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], (AgentTrace{"Gemini CLI", "g-1", "Add a cache please", "/work/app", Date{1'700'000'100}, false,
                                     "gemini --resume g-1", std::nullopt}));
    EXPECT_EQ(traces[1].id, "session-2");
    EXPECT_EQ(traces[1].title, "Hi");
    EXPECT_FALSE(traces[1].resume);

    // A project with logs but no chats still gives one trace, named after its folder, and its
    // command is plain "gemini" because there is no session to name.
    TempDir logsOnly;
    logsOnly.write("abc/logs.json", "[]");
    auto fromLogs = TraceReaders::readGeminiProject(logsOnly / "abc", "/work/app");
    ASSERT_EQ(fromLogs.size(), 1u);
    EXPECT_EQ(fromLogs[0].id, "abc");
    EXPECT_EQ(fromLogs[0].resume, "gemini");
}

TEST(TraceReaders, CursorProjectNamesAndAgentTranscripts) {
    // Characters other than ASCII letters and digits turn into dashes, runs of them shrink to one,
    // and dashes at either end are removed. So the accented letter that ends "Café" leaves nothing
    // behind.
    EXPECT_EQ(TraceReaders::cursorProjectName("/Users/me/My Project.v2"), "Users-me-My-Project-v2");
    EXPECT_EQ(TraceReaders::cursorProjectName("/Users/me/Café"), "Users-me-Caf");
    EXPECT_EQ(TraceReaders::cursorProjectName("//a//b//"), "a-b");

    TempDir dir;
    // The first message is nothing but a tagged block and the second has an object as content;
    // neither gives a title. The third does, once its user_query tags and the blanks around the
    // text are removed.
    auto file = dir.write(
        "abc.jsonl",
        joinedLines(
            {R"({"role":"user","message":{"content":"<system>x</system>"}})",
             R"({"role":"user","message":{"content":{"text":"object"}}})",
             R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>\n  Fix the login\n</user_query>"}]}})"}));
    setModified(file, Date{1'700'000'000});
    auto traces = TraceReaders::readCursorTranscript(file, "/work/app");
    ASSERT_EQ(traces.size(), 1u);
    // The shell picks the program when the line is run: cursor-agent if it is found, otherwise
    // agent.
    EXPECT_EQ(traces[0], (AgentTrace{"Cursor", "abc", "Fix the login", "/work/app", Date{1'700'000'000}, false,
                                     "$(command -v cursor-agent || echo agent) --resume abc", "Cursor"}));
    // A missing file still gives one trace with the fallback title, so taking the first element is
    // valid.
    EXPECT_EQ(TraceReaders::readCursorTranscript(dir / "gone.jsonl", "/w")[0].title, "Cursor agent chat");
}

TEST(TraceReaders, AiderHistoryTitleIsTheFirstRequestLine) {
    TempDir dir;
    // Requests start with four hashes. The heading with one hash is no request, and the empty
    // request is passed over for the next one with text.
    auto file = dir.write("app/.aider.chat.history.md",
                          "# aider chat started at 2024-05-01\n####\n#### Add tests for\tlogin\n#### later\n");
    setModified(file, Date{1'700'000'000});
    auto traces = TraceReaders::readAiderHistory(file, "/work/app");
    ASSERT_EQ(traces.size(), 1u);
    // A tab from the file is a blank in the title: titles reach logs and notices.
    EXPECT_EQ(traces[0], (AgentTrace{"Aider", "aider", "Add tests for login", "/work/app", Date{1'700'000'000}, false,
                                     "aider --restore-chat-history", std::nullopt}));
    EXPECT_EQ(TraceReaders::aiderTitleFrom("####\n"), std::nullopt);
}

TEST(TraceReaders, CopilotSessionFromItsWorkspaceYaml) {
    TempDir dir;
    // Just the keys at the left margin count: the indented cwd and the one in a list item come
    // first, yet neither is taken. Double and single quotes around a value are removed.
    dir.write("session-state/s1/workspace.yaml",
              "id: abc-1\n  cwd: /nested\n- cwd: /listed\ncwd: \"/work/app\"\nname: 'Fix the bug'\n"
              "updated_at: 2025-01-31T10:20:30.500Z\n");
    auto traces = TraceReaders::readCopilotSession(dir / "session-state/s1");
    ASSERT_EQ(traces.size(), 1u);
    // The time is updated_at from the YAML with its half second kept, not the modification time of
    // the file.
    EXPECT_EQ(traces[0], (AgentTrace{"GitHub Copilot CLI", "abc-1", "Fix the bug", "/work/app", Date{1'738'318'830.5},
                                     false, "copilot --resume abc-1", std::nullopt}));

    // With no workspace.yaml, the folder comes from the context in the events, the id from the
    // session folder's name and the time from the events file.
    dir.write("session-state/s2/events.jsonl", R"({"data":{"context":{"cwd":"/work/lib"}}})"
                                               "\n");
    setModified(dir / "session-state/s2/events.jsonl", Date{1'700'000'000});
    auto fromEvents = TraceReaders::readCopilotSession(dir / "session-state/s2");
    ASSERT_EQ(fromEvents.size(), 1u);
    EXPECT_EQ(fromEvents[0].id, "s2");
    EXPECT_EQ(fromEvents[0].title, "Copilot CLI session");
    EXPECT_EQ(fromEvents[0].lastActive, Date{1'700'000'000});

    // A relative cwd cannot be matched to a folder, so the session gives no trace.
    dir.write("session-state/s3/workspace.yaml", "cwd: relative/path\n");
    EXPECT_TRUE(TraceReaders::readCopilotSession(dir / "session-state/s3").empty());
}

TEST(TraceReaders, AmpThreadGivesOneTracePerLocalFolder) {
    TempDir dir;
    // Of the three trees the https one is not a local folder and is dropped. The other two become
    // one trace each with the same id, so the id alone does not tell traces apart. The %20 in the
    // URI is decoded to a blank.
    auto file = dir.write("T-42.json", json{{"id", "T-42"},
                                            {"title", "Port the parser"},
                                            {"env",
                                             {{"initial",
                                               {{"trees", json::array({{{"uri", "file:///work/app"}},
                                                                       {{"uri", "https://x.y/z"}},
                                                                       {{"uri", "file:///work/my%20lib"}}})}}}}}}
                                           .dump());
    setModified(file, Date{1'700'000'000});
    auto traces = TraceReaders::readAmpThread(file);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], (AgentTrace{"Amp", "T-42", "Port the parser", "/work/app", Date{1'700'000'000}, false,
                                     "amp threads continue T-42", std::nullopt}));
    EXPECT_EQ(traces[1].folder, "/work/my lib");
    EXPECT_EQ(traces[1].id, traces[0].id);
}

TEST(TraceReaders, EditorWorkspaceGivesTheOpenedTraceThenItsChats) {
    TempDir dir;
    std::string workspace = dir / ".config/Code/User/workspaceStorage/h1";
    dir.write(".config/Code/User/workspaceStorage/h1/workspace.json", R"({"folder":"file:///work/app"})");
    // k1 has everything. k2 is marked empty and is dropped. k3 has no sessionId, so its key serves
    // as the id; its customTitle goes before its title, and its date of 0 counts as no date.
    json index{{"version", 1},
               {"entries",
                {{"k1", {{"sessionId", "s1"}, {"title", "Refactor"}, {"lastMessageDate", 1'700'000'000'000LL}}},
                 {"k2", {{"isEmpty", true}, {"title", "empty"}}},
                 {"k3", {{"customTitle", "Custom"}, {"title", "plain"}, {"lastMessageDate", 0}}}}}};
    sqlite(dir, workspace + "/state.vscdb",
           std::string(itemTableSchema()) + "insert into ItemTable values('chat.ChatSessionStore.index', " +
               sqlText(index.dump()) + ");\n");
    // Stamped after the database is built, because building it changes both times. The folder gets
    // the older time, so the result shows that the database's time is the one used.
    setModified(workspace + "/state.vscdb", Date{1'700'000'500});
    setModified(workspace, Date{1'600'000'000});
    auto traces = TraceReaders::readEditorWorkspace(workspace + "/workspace.json", workspace, "Code");
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0], (AgentTrace{"VS Code", "h1", "Opened in VS Code", "/work/app", Date{1'700'000'500}, false,
                                     std::nullopt, "Visual Studio Code"}));
    EXPECT_EQ(traces[1], (AgentTrace{"VS Code", "s1", "Refactor", "/work/app", Date{1'700'000'000}, false, std::nullopt,
                                     "Visual Studio Code"}));
    EXPECT_EQ(traces[2].id, "k3");
    EXPECT_EQ(traces[2].title, "Custom");
    // k3 has no date of its own and takes the time of the database.
    EXPECT_EQ(traces[2].lastActive, Date{1'700'000'500});

    dir.write(".config/Windsurf/User/workspaceStorage/w/workspace.json", R"({"folder":"file:///work/lib"})");
    auto windsurf = TraceReaders::readEditorWorkspace(dir / ".config/Windsurf/User/workspaceStorage/w/workspace.json",
                                                      dir / ".config/Windsurf/User/workspaceStorage/w", "Windsurf");
    // There is no state.vscdb in this workspace, so the opened trace is the only one.
    ASSERT_EQ(windsurf.size(), 1u);
    EXPECT_EQ(windsurf[0].tool, "Windsurf");
    EXPECT_EQ(windsurf[0].app, "Windsurf");

    // This file names a workspace file and not a folder, so there is no single folder to attach a
    // trace to and the result is empty.
    dir.write("multi/workspace.json", R"({"workspace":"file:///work/a.code-workspace"})");
    EXPECT_TRUE(TraceReaders::readEditorWorkspace(dir / "multi/workspace.json", dir / "multi", "Code").empty());
}
