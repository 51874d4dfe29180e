/*
 * Checks how a trace is matched to a folder, how it turns into JSON and back, and how the roots
 * the index searches are chosen. The first two tests work on AgentTrace values in memory. The
 * roots test has to set the environment before it calls Roots::standard(), because the result
 * depends on it. The last one fills a temporary home with the marks that tools leave behind and
 * compares the names found.
 */
#include <gtest/gtest.h>

#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/JsonCoding.hpp"
#include "sessions/AgentTrace.hpp"
#include "sessions/AgentTraceIndex.hpp"

using namespace tolvar;
using namespace tolvar::test;

TEST(AgentTrace, BelongsToTheFolderAndWhatIsInsideItOnly) {
    struct Case {
        const char* traceFolder;
        const char* asked;
        bool belongs;
    };
    // Matching goes by whole path components and respects case: "/work/apple" begins with the text
    // "/work/app" yet lies outside it, and a trace in the parent "/work" does not belong to its
    // subfolder.
    for (auto c : std::vector<Case>{{"/work/app", "/work/app", true},
                                    {"/work/app/ios", "/work/app", true},
                                    {"/work/apple", "/work/app", false},
                                    {"/work", "/work/app", false},
                                    {"/a/b", "/a", true},
                                    {"/a/bc", "/a/b", false},
                                    {"/Work/App", "/work/app", false}}) {
        AgentTrace t{"Codex", "1", "t", c.traceFolder, Date{0}, false, std::nullopt, std::nullopt};
        EXPECT_EQ(t.belongs(c.asked), c.belongs) << c.traceFolder << " in " << c.asked;
    }
}

TEST(AgentTrace, JsonLeavesOutAbsentResumeAndAppAndRequiresTheRest) {
    AgentTrace t{"Codex", "abc", "Fix it", "/work/app", Date{1'700'000'000}, true, "codex resume abc", "Codex"};
    json j = t;
    // Resume and app both have values here, so each of the eight fields gets a key.
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(j["lastActive"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(decodeJSON<AgentTrace>(j), t);

    json bare = j;
    bare.erase("resume");
    bare.erase("app");
    auto read = decodeJSON<AgentTrace>(bare);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->resume);
    EXPECT_FALSE(read->app);

    // A missing archived fails the whole decode instead of counting as false.
    json noArchived = j;
    noArchived.erase("archived");
    EXPECT_FALSE(decodeJSON<AgentTrace>(noArchived));
}

TEST(AgentTraceRoots, EnvironmentOverridesAreIndependentAndTakenAsWritten) {
    ScopedEnv codexHome("CODEX_HOME", std::nullopt);
    ScopedEnv codexDB("CODEX_SQLITE_HOME", "relative/db");
    // Set but empty differs from unset: dataHome becomes "", while codexHome has no value.
    ScopedEnv data("XDG_DATA_HOME", "");
    auto roots = AgentTraceIndex::Roots::standard();
    EXPECT_FALSE(roots.codexHome);
    EXPECT_EQ(roots.codexDB, "relative/db");
    EXPECT_EQ(roots.dataHome, "");

    // Roots built from a home path ignore the environment: CODEX_SQLITE_HOME is still set at this
    // point, yet codexDB stays without a value.
    AgentTraceIndex::Roots test("/tmp/h");
    EXPECT_EQ(test.home, "/tmp/h");
    EXPECT_EQ(test.appSupport, "/tmp/h/.config");
    EXPECT_FALSE(test.codexHome || test.codexDB || test.opencodeDB || test.copilotHome || test.dataHome);
}

TEST(AgentTraceInstalled, ToolsFromCommandsDataFoldersAndDesktopEntriesEachOnceSorted) {
    TempDir home;
    ScopedEnv claude("CLAUDE_CONFIG_DIR", std::nullopt);
    AgentTraceIndex::Roots roots(home.path());
    EXPECT_TRUE(AgentTraceIndex::installed(roots, {}, {}).empty());

    home.write(".copilot/session-state/x/workspace.yaml", "cwd: /w\n");
    // The session folder above and this command point to the same tool, which must be named once.
    home.write(".local/bin/copilot", "#!/bin/sh\n", 0755);
    home.write(".cargo/bin/cursor-agent", "#!/bin/sh\n", 0755);
    // Mode 0644 has no execute bit, so this file does not count as a command and aider is missing
    // from the expected list.
    home.write(".local/bin/aider", "not executable\n", 0644);
    home.write(".local/share/applications/code.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(AgentTraceIndex::installed(roots, {}, {}),
              (std::vector<std::string>{"Cursor", "GitHub Copilot CLI", "VS Code"}));
}
