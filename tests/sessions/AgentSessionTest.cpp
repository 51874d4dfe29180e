/*
 * Checks the stored form of an agent session, the link between session ids and tools, and the
 * folders in which sessions are looked for. The session tests convert one fixed sample to JSON and
 * back. The folder tests build SessionRoots either from given paths or from environment variables,
 * which are replaced for the length of the test so that the user's real folders play no part.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "SessionFixtures.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/SessionRoots.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The last two fields stay empty, so the sample also shows what happens to optional keys.
AgentSession sample() {
    return AgentSession{"cli:abc",
                        AgentSession::Tool::claudeCode,
                        "fix the tests",
                        "/work/shop",
                        Date{1'700'000'000},
                        1234,
                        false,
                        std::nullopt,
                        std::nullopt};
}

}  // namespace

TEST(AgentSession, DatesAreISOTextsAndUnknownToolsDoNotRead) {
    json j = sample();
    EXPECT_FALSE(j.contains("parent")) << "no null, no key";
    EXPECT_EQ(j["tool"], "claudeCode");
    EXPECT_EQ(j["lastActive"], "2023-11-14T22:13:20Z");
    // A tool that is not known fails the whole session; there is no catch-all value.
    j["tool"] = "cursor";
    EXPECT_FALSE(decodeJSON<AgentSession>(j));

    AgentSession timeless = sample();
    timeless.lastActive = Sessions::earliest;  // a file whose time could not be read
    EXPECT_EQ(json(timeless)["lastActive"], "0001-01-01T00:00:00Z");
    // The earliest date must survive the round trip exactly, since it marks a session without a
    // readable time.
    EXPECT_EQ(decode<AgentSession>(*encode(timeless)), timeless);
}

TEST(AgentSession, ToolsKnowTheirPrefixesLabelsAndWhetherTheyArchive) {
    EXPECT_EQ(AgentSession::toolOf("app:x"), AgentSession::Tool::claudeApp);
    EXPECT_EQ(AgentSession::toolOf("cli:x"), AgentSession::Tool::claudeCode);
    EXPECT_EQ(AgentSession::toolOf("codex:x"), AgentSession::Tool::codex);
    // The tool is told from the text before the first colon; the rest of the id may contain more
    // colons. An id without a known prefix has no tool.
    EXPECT_EQ(AgentSession::toolOf("gemini:ab12:session-1"), AgentSession::Tool::gemini);
    EXPECT_EQ(AgentSession::toolOf("foo"), std::nullopt);
    EXPECT_FALSE(AgentSession::archivable(AgentSession::Tool::claudeApp));
    EXPECT_TRUE(AgentSession::archivable(AgentSession::Tool::gemini));
    EXPECT_EQ(AgentSession::label(AgentSession::Tool::gemini), "Gemini CLI");
    EXPECT_EQ(label(SessionSource::archive), "Tolvar's archive");
}

TEST(SessionRoots, LeftOutFoldersLieBesideTheProjectsFolder) {
    // Without a Codex or Gemini folder the roots still get a path, made from the parent of the
    // projects folder: /r/.claude/projects gives /r/.claude/no-codex. Code that walks the roots
    // then needs no special case. The cache stays empty instead.
    SessionRoots roots("/r/app", "/r/.claude/projects", std::nullopt, std::nullopt, "/r/archive");
    EXPECT_EQ(roots.codex, "/r/.claude/no-codex");
    EXPECT_EQ(roots.gemini, "/r/.claude/no-gemini");
    EXPECT_EQ(roots.cache, std::nullopt);
    EXPECT_EQ(roots.allClaudeProjects(), std::vector<std::string>{"/r/.claude/projects"});
}

TEST(SessionRoots, StandardPlacesFollowTheUsersHomeAndCodexHome) {
    TempHome tolvarHome;
    TempDir user;
    // The two cleared variables could otherwise move the expected folders on a machine where they
    // are set.
    ScopedEnv home("HOME", user.path()), xdg("XDG_CONFIG_HOME", std::nullopt),
        claude("CLAUDE_CONFIG_DIR", std::nullopt);
    // Declared outside the blocks because each result has to outlive the CODEX_HOME setting it was
    // made under.
    std::optional<SessionRoots> roots, plain;
    {
        ScopedEnv codex("CODEX_HOME", "/x/codex");
        roots = SessionRoots::standard();
    }
    {
        ScopedEnv codex("CODEX_HOME", std::nullopt);
        plain = SessionRoots::standard();
    }

    // CODEX_HOME replaces the .codex folder itself, so just "sessions" is added to it.
    EXPECT_EQ(roots->codex, "/x/codex/sessions");
    EXPECT_EQ(plain->codex, user / ".codex/sessions");
    EXPECT_EQ(roots->claudeApp, user / ".config/Claude/claude-code-sessions");
    EXPECT_EQ(roots->claudeProjects, user / ".claude/projects");
    EXPECT_EQ(roots->gemini, user / ".gemini/tmp");
    // The archive and the cache lie in the application's own home, not in the user's.
    EXPECT_EQ(roots->archive, tolvarHome / "archive");
    EXPECT_EQ(roots->cache, tolvarHome / "claude-code-sessions.json");
    EXPECT_TRUE(roots->moreClaudeProjects.empty());
}
