/*
 * Checks how the conversations of one folder are gathered from Claude Code transcripts on disk,
 * app sessions and traces of other tools. Several tests feed a result back in as the remembered
 * list, since what a call keeps, rereads or marks gone depends on the round before. Transcripts
 * are real files whose modification times are set by hand, because that time serves both as the
 * last activity and as the sign of change. The last test carries such sources through the store
 * into the written work log.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include "LocalTime.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"
#include "foundation/Files.hpp"
#include "sessions/TraceReaders.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;
using Conversation = WorkCard::Conversation;
using Kind = Conversation::Kind;

namespace {

// The assertion needs a void function, and when it fails it leaves just this helper, not the
// calling test.
void touch(const std::string& path, Date when) {
    struct utimbuf times {
        static_cast<time_t>(when.seconds), static_cast<time_t>(when.seconds)
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Words and folder are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
std::string userLine(const std::string& words, const std::string& cwd) {
    return R"({"type":"user","cwd":")" + cwd + R"(","message":{"role":"user","content":")" + words + "\"}}\n";
}

// Claude Code's configuration folders with transcripts, and the sources the cards read.
struct Fixture {
    test::TempDir dir;
    // Initialised from dir, so dir has to stay declared first.
    std::string projects = dir / ".claude/projects";
    std::string work = dir / ".claude-work/projects";
    std::string transcript(const std::string& projectsFolder, const std::string& folder, const std::string& id,
                           const std::string& words, Date when) {
        // write takes a path relative to the temporary folder, so that prefix and its slash are
        // cut off. For /w/shop-feat and s1 the default folder gives
        // .claude/projects/-w-shop-feat/s1.jsonl.
        const std::string rel =
            projectsFolder.substr(dir.path().size() + 1) + "/" + WorkCards::encode(folder) + "/" + id + ".jsonl";
        const std::string path = dir.write(rel, userLine(words, folder));
        // Must follow the write, which sets the time to the present.
        touch(path, when);
        return path;
    }
    WorkCards::Sources sources() const {
        WorkCards::Sources s;
        s.projects = {projects, work};
        return s;
    }
};

AppSessionIndex::Entry app(std::string id, std::string cwd, Date lastActive) {
    AppSessionIndex::Entry e;
    e.id = std::move(id);
    e.cwd = std::move(cwd);
    // Reads e.id because the parameter has been moved from.
    e.title = "App " + e.id;
    e.lastActive = lastActive;
    return e;
}

std::vector<std::string> ids(const std::vector<Conversation>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
}

}  // namespace

TEST(WorkCardsConversations, FolderNames) {
    // Slash, underscore and dot all become a dash, so the name cannot be turned back into a path:
    // /a_b and /a.b share one.
    EXPECT_EQ(WorkCards::encode("/Users/ann/my_app.web"), "-Users-ann-my-app-web");
    EXPECT_EQ(WorkCards::encode("/Users/ann/my.app"), "-Users-ann-my-app");
    // In UTF-8 this letter takes two bytes, so a replacement byte by byte would give two dashes.
    EXPECT_EQ(WorkCards::encode("/w/caf\u00e9"), "-w-caf-") << "one dash for a letter outside ASCII";
}

TEST(WorkCardsConversations, TranscriptsFromEveryConfigurationFolder) {
    Fixture f;
    const std::string path = "/w/shop-feat";
    f.transcript(f.projects, path, "s1", "Build the login", Date{1'000});
    // If this newer copy were taken, s1 would carry 3'000 and stand before s2. With the copy from
    // 1'000 it comes second, as the list is newest first.
    f.transcript(f.work, path, "s1", "the same id later", Date{3'000});
    f.transcript(f.work, path, "s2", "Other account", Date{2'000});
    // Neither of these two files may show up: one is no .jsonl file, the other lies a level too
    // deep.
    f.dir.write(".claude/projects/" + WorkCards::encode(path) + "/notes.txt", "x");
    f.dir.write(".claude/projects/" + WorkCards::encode(path) + "/deeper/s9.jsonl", userLine("x", path));
    auto list = WorkCards::conversations(path, {}, f.sources());
    ASSERT_EQ(ids(list), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_EQ(list[1].title, "Build the login");
    EXPECT_EQ(list[1].configDir, std::nullopt) << "the default folder's copy wins";
    EXPECT_EQ(list[1].stamp, 1'000);
    EXPECT_EQ(list[0].configDir, f.dir / ".claude-work");
    WorkCard card;
    card.path = path;
    EXPECT_EQ(card.resumeCommand(list[0]),
              "cd /w/shop-feat && CLAUDE_CONFIG_DIR=" + f.dir / ".claude-work" + " claude --resume s2");
}

TEST(WorkCardsConversations, AnUnchangedTranscriptIsNotReadAgain) {
    Fixture f;
    const std::string path = "/w/shop-feat";
    const std::string file = f.transcript(f.projects, path, "s1", "First words", Date{1'000});
    auto first = WorkCards::conversations(path, {}, f.sources());
    // No file contains this title, so it survives the next round only if the transcript is not
    // read again.
    first[0].title = "Remembered";
    WorkCards::Sources sources = f.sources();
    // The entry's folder is elsewhere, so it adds no conversation of its own. Its cliSessionId
    // ties it to s1, which becomes owned and archived although its transcript is unchanged.
    AppSessionIndex::Entry runner = app("a1", "/elsewhere", Date{5});
    runner.cliSessionId = "s1";
    runner.archived = true;
    sources.apps = {runner};
    auto second = WorkCards::conversations(path, first, sources);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].title, "Remembered");
    EXPECT_TRUE(second[0].ownedByApp);
    EXPECT_TRUE(second[0].archived);
    // The new time alone brings on a fresh read, and the title in the file replaces the remembered
    // one.
    touch(file, Date{2'000});
    auto third = WorkCards::conversations(path, second, sources);
    EXPECT_EQ(third[0].title, "First words");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_EQ(WorkCards::conversations(path, third, sources), third) << "a deleted transcript stays on the card";
}

TEST(WorkCardsConversations, AppSessionsBelongBySubfolderAndGoWhenTheyVanish) {
    Fixture f;
    const std::string path = "/w/shop";
    AppSessionIndex::Entry inside = app("in", "/w/shop/web", Date{300});
    inside.starred = true;
    // Begins with the same letters as /w/shop but is no subfolder, so a bare prefix comparison
    // would wrongly take it in.
    AppSessionIndex::Entry beside = app("beside", "/w/shop-other", Date{200});
    WorkCards::Sources sources = f.sources();
    sources.apps = {inside, beside};
    auto list = WorkCards::conversations(path, {}, sources);
    ASSERT_EQ(ids(list), (std::vector<std::string>{"in"}));
    EXPECT_EQ(list[0].kind, Kind::claudeApp);
    EXPECT_EQ(list[0].starred, true);
    // With no app sessions known at all, nothing is marked gone.
    EXPECT_EQ(WorkCards::conversations(path, list, f.sources())[0].gone, std::nullopt);
    // The index now knows a session but not 'in', which therefore counts as vanished.
    sources.apps = {beside};
    auto gone = WorkCards::conversations(path, list, sources);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].gone, true);
    EXPECT_EQ(gone[0].starred, std::nullopt) << "a vanished session loses its star";
    // An id listed here is not marked gone, even though apps lacks it.
    sources.present = std::set<std::string>{"in"};
    EXPECT_EQ(WorkCards::conversations(path, list, sources)[0].gone, std::nullopt) << "still on disk";
}

TEST(WorkCardsConversations, TracesOfOtherToolsAndACodexRollout) {
    Fixture f;
    const std::string path = f.dir / "shop";
    // The session id stands in the file name alone. The lines give the folder, here a subfolder of
    // the card's, and the user message that becomes the title.
    const std::string rollout = f.dir.write(
        ".codex/sessions/2025/06/15/rollout-2025-06-15T10-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl",
        R"({"type":"session_meta","payload":{"cwd":")" + path + "/api\"}}\n" +
            R"({"type":"event_msg","payload":{"type":"user_message","message":"Speed up the API"}})" + "\n");
    touch(rollout, Date{4'000});
    auto traces = TraceReaders::readCodexRollout(rollout);
    ASSERT_EQ(traces.size(), 1u);
    AgentTrace other = traces[0];
    other.id = "another";
    WorkCards::Sources sources = f.sources();
    sources.traces = {traces[0], other};
    auto list = WorkCards::conversations(path, {}, sources);
    ASSERT_EQ(list.size(), 2u) << "the same tool with another id is a second conversation";
    EXPECT_EQ(list[0].kind, Kind::agent);
    EXPECT_EQ(list[0].tool, "Codex");
    EXPECT_EQ(list[0].title, "Speed up the API");
    sources.traces = {};
    EXPECT_EQ(WorkCards::conversations(path, list, sources), list) << "a vanished trace's conversation stays";
}

TEST(WorkCardsConversations, TheWorkLogListsTheFixturesWithTheirResumeLines) {
    // The log prints local dates, so the zone is pinned: 1'750'000'000 is 15:06:40 on June 15 in
    // UTC, but already June 16 nine hours further east. The Codex time, 100'000 s earlier, falls
    // on June 14.
    test::Zone zone("UTC0");
    test::WorktreeRepo r;
    const std::string path = r.add("feat", true);
    Fixture f;
    f.transcript(f.projects, path, "5f1c-claude", "Build the login page", Date{1'750'000'000});
    const std::string rollout =
        f.dir.write(".codex/sessions/rollout-2025-06-14T10-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl",
                    R"({"type":"session_meta","payload":{"cwd":")" + path + "\"}}\n" +
                        R"({"type":"event_msg","payload":{"type":"user_message","message":"Write the tests"}})" + "\n");
    touch(rollout, Date{1'749'900'000});
    WorkCards::Sources sources = f.sources();
    sources.traces = TraceReaders::readCodexRollout(rollout);
    Worktree t;
    t.path = path;
    t.repo = r.repo;
    t.project = "shop";
    t.branch = "feat";
    t.merged = true;
    WorkCards store;
    ASSERT_TRUE(store.update({t}, sources, false, Date::now()));
    // Saving the JSON also writes WORK-LOG.md beside it.
    ASSERT_TRUE(store.save(f.dir / "home/work-cards.json"));
    const std::string log = readFile(f.dir / "home/WORK-LOG.md").value_or("");
    EXPECT_EQ(log.rfind("# Work log (kept by Tolvar)\n\n", 0), 0u);
    EXPECT_NE(log.find("## Build the login page\n"), std::string::npos) << log;
    EXPECT_NE(log.find("- Claude Code \u201CBuild the login page\u201D, last active 2025-06-15: `cd " + path +
                       " && claude --resume 5f1c-claude`\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("- Codex \u201CWrite the tests\u201D, last active 2025-06-14: `cd " + path +
                       " && codex resume 0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b`\n"),
              std::string::npos)
        << log;
    // While the worktree stands there is no recreate line; it appears after markRemoved and
    // another save.
    EXPECT_EQ(log.find("- Recreate:"), std::string::npos);
    r.run("git -C " + r.q(r.repo) + " worktree remove " + r.q(path));
    store.markRemoved({path}, "for good", Date::now());
    ASSERT_TRUE(store.save(f.dir / "home/work-cards.json"));
    const std::string after = readFile(f.dir / "home/WORK-LOG.md").value_or("");
    EXPECT_NE(after.find("- Recreate: `git -C " + r.repo + " worktree add " + path + " feat`"), std::string::npos)
        << after;
}
