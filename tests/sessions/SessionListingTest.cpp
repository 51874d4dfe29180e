/*
 * Checks how sessions of several tools are gathered into one list: order, titles, folders,
 * parents, caching and the archive manifest. The tests write files through SessionHome, pass its
 * roots to Sessions::scan or to a single reader, and compare what comes back. Modification times
 * are chosen by hand because they decide the order. The Codex cache outlives a single call, so its
 * test compares counts before and after instead of expecting fixed numbers.
 */
#include <gtest/gtest.h>

#include "SessionFixtures.hpp"
#include "foundation/Files.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

std::vector<std::string> ids(const std::vector<AgentSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
}

// Calls with the same folder reuse the name r.jsonl, so a new call replaces the text of the one
// before.
Sessions::Peek rollout(const TempDir& dir, const std::vector<std::string>& lines) {
    return Sessions::peekRollout(dir.write("r.jsonl", joinedLines(lines)));
}

}  // namespace

TEST(SessionListing, EveryToolNewestFirstAndTheAppsTranscriptOnce) {
    SessionHome home;
    // cliSessionId ties this session to the transcript named "owned" below. That transcript is
    // stamped 900, later than all the others, so it would head the list if it were not left out.
    home.appSession(
        "local_a1.json",
        R"({"sessionId":"a1","cliSessionId":"owned","title":"App work","cwd":"/w/app","lastActivityAt":1700000300000,"spawnedFrom":{"sessionId":"a0"}})",
        Date{1'700'000'300});
    home.transcript("p", "owned", {userLine("run by the app")}, Date{1'700'000'900});
    home.transcript("p", "mine", {userLine("my own")}, Date{1'700'000'100});
    // The first text is wrapped in a tag and is passed over, so the title comes from the second,
    // "fix the tests".
    home.rollout(
        "rollout-2024-05-01-abc.jsonl",
        {R"({"type":"session_meta","payload":{"cwd":"/w/codex"}})",
         R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<env>x</env>"},{"type":"input_text","text":"fix the tests"}]}})"},
        Date{1'700'000'200});
    // The empty first message cannot give a title, so the next user message does. The id joins the
    // project folder and the file name without its extension.
    home.geminiChat("ab12", "session-1.json",
                    R"({"messages":[{"type":"user","content":""},{"type":"user","content":[{"text":"refactor"}]}]})",
                    Date{1'700'000'300});

    auto all = Sessions::scan(home.roots());
    EXPECT_EQ(ids(all),
              (std::vector<std::string>{"app:a1", "gemini:ab12:session-1", "codex:rollout-2024-05-01-abc", "cli:mine"}))
        << "the app's session before the Gemini chat of the same time; the owned transcript left out";
    EXPECT_EQ(all[0].title, "App work");
    EXPECT_EQ(all[0].parent, "app:a0");
    EXPECT_EQ(all[0].folder, "/w/app");
    EXPECT_EQ(all[1].title, "refactor");
    EXPECT_EQ(all[1].folder, "");
    EXPECT_EQ(all[2].title, "fix the tests");
    EXPECT_EQ(all[2].folder, "/w/codex");
    EXPECT_EQ(all[3].title, "my own");

    auto app = Sessions::read(SessionSource::claudeApp, home.roots(), {});
    EXPECT_EQ(app.owned, std::set<std::string>{"owned"});
}

TEST(SessionListing, CodexTitlesFromTheHeadOfTheRollout) {
    TempDir dir;
    // Inside the raw string \n is a JSON escape, so the message holds a real line break, which
    // becomes a blank in the title.
    auto two = rollout(dir, {R"({"type":"event_msg","payload":{"type":"user_message","message":"hello\nworld"}})"});
    EXPECT_EQ(two.title, "hello world");
    EXPECT_FALSE(two.cwd);
    std::string words(200, 'w');
    EXPECT_EQ(rollout(dir, {R"({"payload":{"type":"user_message","message":")" + words + "\"}}"}).title,
              std::string(80, 'w'));
    // The first line alone is longer than 131,072 bytes, so the message on the second line lies
    // beyond the part that is read.
    std::string far = R"({"type":"x","payload":{"text":")" + std::string(140'000, 'p') + "\"}}";
    EXPECT_FALSE(rollout(dir, {far, R"({"payload":{"type":"user_message","message":"late"}})"}).title)
        << "only the first 131,072 bytes are read";
    EXPECT_FALSE(Sessions::peekRollout(dir / "missing.jsonl").title);
}

TEST(SessionListing, FallbackTitlesAndMissingFolders) {
    SessionHome home;
    home.rollout("plain.jsonl", {"not json"});
    home.geminiChat("p", "c.json", "[]");
    auto all = Sessions::scan(home.roots());
    ASSERT_EQ(all.size(), 2u);
    // Both files carry the same default time, so no order is assumed: if the first is the Codex
    // one, the second must be the Gemini one.
    EXPECT_EQ(all[0].title == "Codex session" ? all[1].title : all[0].title, "Gemini session");

    SessionRoots nothing(home.dir / "a", home.dir / "b/projects", std::nullopt, std::nullopt, home.dir / "c");
    EXPECT_TRUE(Sessions::scan(nothing).empty());
}

TEST(SessionListing, CachesAreReadOnceAndPrunedUnderTheirOwnFolder) {
    SessionHome home;
    auto path = home.rollout("one.jsonl", {R"({"payload":{"type":"user_message","message":"first"}})"});
    // An entry for a file outside the Codex folder is never pruned by the Codex reader.
    TempDir elsewhere;
    auto outside = elsewhere.write("x.jsonl", "{}");
    Sessions::codexCache().value(outside, [] { return Sessions::Peek{}; });

    // Two passes over one unchanged file add a single read, because the second pass is answered
    // from the cache.
    std::int64_t before = Sessions::codexCache().reads();
    Sessions::readCodex(home.roots());
    Sessions::readCodex(home.roots());
    EXPECT_EQ(Sessions::codexCache().reads(), before + 1);

    std::size_t count = Sessions::codexCache().count();
    // With its file gone, the entry is dropped on the next pass, and the count falls by exactly
    // one because the outside entry stays.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    Sessions::readCodex(home.roots());
    EXPECT_EQ(Sessions::codexCache().count(), count - 1);
    std::int64_t again = Sessions::codexCache().reads();
    Sessions::codexCache().value(outside, [] { return Sessions::Peek{}; });
    EXPECT_EQ(Sessions::codexCache().reads(), again) << "still cached";
}

TEST(SessionListing, ArchivedSessionsComeFromTheManifest) {
    SessionHome home;
    AgentSession s{"codex:r1", AgentSession::Tool::codex, "old", "", Date{5}, 10, true, std::nullopt, std::nullopt};
    ASSERT_TRUE(Sessions::saveManifest({ArchivedSession{s, "/x", "codex-r1.tar.gz", std::nullopt}}, home.roots()).ok());
    // No tool has a live file here, so the one result comes from the manifest, and comparing whole
    // values shows that the fields survive saving and loading.
    auto all = Sessions::scan(home.roots());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], s);
    // Valid JSON whose entry lacks the expected fields gives an empty list, not an error.
    home.dir.write("tolvar/archive/manifest.json", "[{\"broken\":1}]");
    EXPECT_TRUE(Sessions::scan(home.roots()).empty());
}
