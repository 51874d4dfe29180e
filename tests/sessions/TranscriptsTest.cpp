/*
 * Checks how Claude Code transcripts become session entries: peekTranscript takes a title and a
 * working folder from one file, while readClaudeCode walks project folders, adds sizes and dates,
 * and keeps what it learned in a facts cache. The first three tests write a file into a temporary
 * folder and peek at it, with exact byte offsets deciding what is in reach. The other three build
 * a small home folder and list it through its roots. The facts cache outlives a single listing, so
 * the test that counts its reads clears it first.
 */
#include <gtest/gtest.h>

#include "SessionFixtures.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A line of JSON padding that no reader looks at, `bytes` long with its newline.
std::string padding(size_t bytes) {
    // The opening text takes 28 bytes and the closing quote, brace and newline 3, so padding(1000)
    // holds 969 x's. `bytes` must be at least 31: below that the unsigned subtraction wraps round
    // to a huge length.
    std::string line = R"({"type":"assistant","text":")";
    line += std::string(bytes - line.size() - 3, 'x');
    return line + "\"}\n";
}

Sessions::Peek peek(const TempDir& dir, const std::string& content) {
    return Sessions::peekTranscript(dir.write("t.jsonl", content));
}

}  // namespace

TEST(Transcripts, TitleIsTheFirstRealUserTextAndCwdComesFromAnyLine) {
    TempDir dir;
    auto p = peek(
        dir, joinedLines({R"({"type":"system","cwd":"/work/shop"})", userLine("<command-name>/clear</command-name>"),
                          R"({"type":"user","message":{"content":[{"tool_use_id":"t1","text":"result"}]}})",
                          R"({"type":"user","message":{"content":[{"type":"text","text":"hello\nworld"}]}})"}));
    EXPECT_EQ(p.title, "hello world") << "the tag line and the tool result are passed over; line breaks become spaces";
    EXPECT_EQ(p.cwd, "/work/shop");

    auto escaped = peek(dir, joinedLines({R"({"type":"user","cwd":"/w/a \"q\" \\b","message":{"content":"hi"}})"}));
    EXPECT_EQ(escaped.cwd, "/w/a \"q\" \\b") << "an escaped value is read by parsing the line";

    // Nothing found leaves both fields unset, and a file that doesn't exist gives the same answer
    // instead of an error.
    auto none = peek(dir, "{\"type\":\"assistant\"}\n");
    EXPECT_FALSE(none.title);
    EXPECT_FALSE(none.cwd);
    EXPECT_FALSE(Sessions::peekTranscript(dir / "missing.jsonl").title);

    // A long prompt is cut to its first 80 characters, with no ellipsis added.
    std::string longText(200, 'a');
    EXPECT_EQ(peek(dir, userLine(longText) + "\n").title, std::string(80, 'a'));
}

TEST(Transcripts, ALongTranscriptIsReadOnlyAtItsHeadAndTail) {
    TempDir dir;
    std::string text = userLine("first words") + "\n";
    text += R"({"customTitle":"head title"})"
            "\n";
    // Fills the head to exactly 65,536 bytes, so the next line starts at the first byte past it.
    text += padding(65536 - text.size());
    // In the middle, out of reach: neither this title nor this prompt is ever seen.
    text += R"({"customTitle":"middle title"})"
            "\n";
    // The middle title takes 31 bytes and the tail title 29, so the file has 65,536 + 31 + 100,000
    // + 29 + 1,000 = 166,596 bytes. Its last 65,536 start at 101,060, after the middle title and
    // before the tail one.
    text += padding(100'000);
    text += R"({"customTitle":"tail title"})"
            "\n";
    text += padding(1000);
    auto p = peek(dir, text);
    EXPECT_EQ(p.title, "tail title") << "a custom title in the tail wins over the head's and the first prompt";

    // The same layout with no custom title in the head or the tail, so the first prompt has to
    // serve. The 1 taken off is the newline after that prompt.
    std::string noTail = userLine("first words") + "\n" + padding(65536 - userLine("first words").size() - 1);
    noTail += R"({"customTitle":"middle title"})"
              "\n" +
              padding(100'000) + padding(1000);
    EXPECT_EQ(peek(dir, noTail).title, "first words") << "the middle is never read";
}

TEST(Transcripts, TheTailStartsWhereThePartSays) {
    TempDir dir;
    // A custom title right at offset 65,536 is in the tail of a file of 131,072 bytes ...
    std::string title = R"({"customTitle":"edge"})"
                        "\n";
    std::string exact = padding(65536) + title + padding(131072 - 65536 - title.size());
    ASSERT_EQ(exact.size(), 131072u);
    EXPECT_EQ(peek(dir, exact).title, "edge");
    // ... but one byte more moves the tail to start at 65,537, past the title's first byte.
    std::string longer = padding(65536) + title + padding(131073 - 65536 - title.size());
    ASSERT_EQ(longer.size(), 131073u);
    // The title's line also begins just past the head, so once the tail loses its first byte
    // neither part holds the line whole.
    EXPECT_FALSE(peek(dir, longer).title);
}

TEST(Transcripts, ListsProjectsWithBytesOfTheCompanionFolder) {
    SessionHome home;
    auto path = home.transcript("-work-shop", "s1", {userLine("add a cart")}, Date{1'700'000'000});
    home.dir.write(".claude/projects/-work-shop/s1/a.txt", std::string(100, 'a'));
    home.dir.write(".claude/projects/-work-shop/s1/sub/b.txt", std::string(50, 'b'));
    home.transcript("-work-bare", "s2", {R"({"type":"assistant"})"}, Date{1'700'000'500});

    auto sessions = Sessions::readClaudeCode(home.roots(), {});
    ASSERT_EQ(sessions.size(), 2u);
    auto& bare = sessions[0].id == "cli:s2" ? sessions[0] : sessions[1];
    auto& shop = sessions[0].id == "cli:s1" ? sessions[0] : sessions[1];
    EXPECT_EQ(shop.title, "add a cart");
    EXPECT_EQ(shop.folder, "/work/shop");
    // 100 bytes in the companion folder itself and 50 in its subfolder make the 150, so the count
    // goes down into subfolders.
    EXPECT_EQ(shop.bytes, static_cast<std::int64_t>(readFile(path)->size()) + 150);
    EXPECT_EQ(shop.lastActive, Date{1'700'000'000});
    EXPECT_EQ(shop.tool, AgentSession::Tool::claudeCode);
    EXPECT_FALSE(shop.configDir);
    // This transcript has neither a prompt nor a cwd, so the title falls back to a fixed text and
    // the folder to the project folder's name as it stands.
    EXPECT_EQ(bare.title, "Claude Code session");
    EXPECT_EQ(bare.folder, "-work-bare");

    // The ids to leave out are given bare, without the "cli:" that a listed session's id starts
    // with.
    EXPECT_TRUE(Sessions::readClaudeCode(home.roots(), {"s1", "s2"}).empty()) << "the Claude app's own";
}

TEST(Transcripts, AnIdInTwoConfigurationsIsListedOnceFromTheDefault) {
    SessionHome home;
    home.transcript("p", "same", {userLine("default one")});
    home.dir.write(".claude-work/projects/p/same.jsonl", userLine("work one") + "\n");
    home.dir.write(".claude-work/projects/p/other.jsonl", userLine("only at work") + "\n");
    auto roots = home.roots();
    roots.moreClaudeProjects = {home.dir / ".claude-work/projects"};
    auto sessions = Sessions::readClaudeCode(roots, {});
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].title, "default one");
    EXPECT_FALSE(sessions[0].configDir);
    // configDir is the parent of the extra projects folder. It stays unset for the default
    // configuration, which is how the two are told apart.
    EXPECT_EQ(sessions[1].configDir, home.dir / ".claude-work");
}

TEST(Transcripts, FactsAreReadOnceAndSavedByTheRule) {
    SessionHome home;
    Sessions::factsCache().clear();
    auto roots = home.roots();
    roots.cache = home.dir / "tolvar/claude-code-sessions.json";
    auto path = home.transcript("p", "s1", {userLine("hello")});

    Sessions::readClaudeCode(roots, {});
    EXPECT_EQ(Sessions::factsCache().reads(), 1);
    ASSERT_TRUE(fileExists(*roots.cache)) << "one fresh read and no file yet: written";
    auto saved = parseJSON(*readFile(*roots.cache));
    ASSERT_TRUE(saved && saved->is_array() && saved->size() == 1);
    EXPECT_EQ((*saved)[0]["path"], path);
    EXPECT_EQ((*saved)[0]["value"]["title"], "hello");
    EXPECT_EQ((*saved)[0]["value"]["extraBytes"], 0);

    Sessions::readClaudeCode(roots, {});
    EXPECT_EQ(Sessions::factsCache().reads(), 1) << "an unchanged transcript is not read again";

    // A second process starts with the saved facts: an unchanged transcript is not opened.
    Sessions::factsCache().clear();
    // The title is changed only in the saved file, so seeing it in the listing proves that the
    // value came from there and not from the transcript.
    json edited = *saved;
    edited[0]["value"]["title"] = "from the saved file";
    ASSERT_TRUE(writeFileAtomically(*roots.cache, edited.dump()));
    auto sessions = Sessions::readClaudeCode(roots, {});
    EXPECT_EQ(sessions.at(0).title, "from the saved file");
    EXPECT_EQ(Sessions::factsCache().reads(), 0);

    // With a saved file present, 199 fresh reads are not written, 200 are.
    std::string before = *readFile(*roots.cache);
    for (int i = 0; i < 199; ++i) home.transcript("many", std::string("m").append(std::to_string(i)), {userLine("x")});
    Sessions::readClaudeCode(roots, {});
    EXPECT_EQ(*readFile(*roots.cache), before);
    // Fresh reads add up over listings: the 199 from the last call and this one make 200, which
    // triggers the write and brings unsaved() back to 0.
    home.transcript("many", "m199", {userLine("x")});
    Sessions::readClaudeCode(roots, {});
    EXPECT_NE(*readFile(*roots.cache), before);
    EXPECT_EQ(Sessions::factsCache().unsaved(), 0);

    // A deleted transcript leaves the cache at the next listing.
    std::size_t count = Sessions::factsCache().count();
    ASSERT_EQ(std::remove(path.c_str()), 0);
    Sessions::readClaudeCode(roots, {});
    EXPECT_EQ(Sessions::factsCache().count(), count - 1);
}
