#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.hpp"
#include "SessionFixtures.hpp"
#include "foundation/Files.hpp"
#include "platform/ProgramLocator.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

using Case = Sessions::Failure::Case;

class SessionArchive : public ::testing::Test {
protected:
    SessionHome home;
    SessionRoots roots = home.roots();
    std::string project = home.projects + "/-work-shop";

    // A transcript with a companion folder of two files; gives every file's path and content.
    std::map<std::string, std::string> conversation(const std::string& id) {
        home.transcript("-work-shop", id, {userLine("add a cart"), R"({"type":"assistant","text":"ok"})"});
        home.dir.write(".claude/projects/-work-shop/" + id + "/tool-results/a.txt", "result a");
        home.dir.write(".claude/projects/-work-shop/" + id + "/b.bin", std::string("\0\1\2binary", 9));
        std::map<std::string, std::string> files;
        for (const auto& name : {id + ".jsonl", id + "/tool-results/a.txt", id + "/b.bin"})
            files[project + "/" + name] = *readFile(project + "/" + name);
        return files;
    }

    std::string archiveFile(const std::string& id) const { return roots.archive + "/" + Sessions::archiveFileName(id); }

    // Everything below the archive folder and the projects folder, to show that nothing changed.
    std::string tree() const { return shOut("cd " + home.dir.path() + " && find . -path ./fake -prune -o -print | sort"); }

    // A tar that writes its arguments to a log and then runs the real one (or fails on listing).
    std::string fakeTar(bool failListing = false) const {
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + home.dir / "fake/tar.log" + "\n";
        if (failListing)
            script += "case \"$*\" in *-tzf*) echo 'tar: broken archive' >&2; exit 2;; esac\n";
        script += "exec /usr/bin/tar \"$@\"\n";
        return home.dir.write("fake/tar", script, 0755);
    }
    std::string tarLog() const { return slurp(home.dir / "fake/tar.log"); }
};

}  // namespace

TEST_F(SessionArchive, ArchivesAndRestoresEveryFileByteForByte) {
    auto files = conversation("s1");
    auto result = Sessions::archive("cli:s1", roots);
    ASSERT_TRUE(result.ok()) << result.failure->description();
    EXPECT_TRUE(result.session->archived);
    EXPECT_EQ(result.session->title, "add a cart");
    EXPECT_EQ(result.session->folder, "/work/shop");

    ASSERT_TRUE(fileExists(archiveFile("cli:s1")));
    EXPECT_EQ(lastComponent(archiveFile("cli:s1")), "cli-s1.tar.gz");
    std::string listing = shOut("/usr/bin/tar -tzf " + archiveFile("cli:s1"));
    EXPECT_NE(listing.find("s1.jsonl\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("s1/tool-results/a.txt\n"), std::string::npos) << listing;
    for (const auto& [path, content] : files) EXPECT_FALSE(fileExists(path)) << path;
    EXPECT_FALSE(fileExists(project + "/s1"));

    auto rows = Sessions::manifest(roots);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session, *result.session);
    EXPECT_EQ(rows[0].originalFolder, project);
    EXPECT_EQ(rows[0].file, "cli-s1.tar.gz");
    auto listed = Sessions::scan(roots);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].archived);

    auto back = Sessions::restore("cli:s1", roots);
    ASSERT_TRUE(back.ok()) << back.failure->description();
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_FALSE(fileExists(archiveFile("cli:s1")));
    EXPECT_TRUE(Sessions::manifest(roots).empty());

    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok()) << "archive, restore, archive again";
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);
}

TEST_F(SessionArchive, TarGetsArgumentsWithNamesAfterADoubleDash) {
    conversation("s1");
    ScopedProgramOverride tar("tar", fakeTar());
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    EXPECT_NE(tarLog().find("-czf " + archiveFile("cli:s1") + " -C " + project + " -- s1.jsonl s1\n"), std::string::npos)
        << tarLog();
}

TEST_F(SessionArchive, IdsThatReachOutsideTheirFolderTouchNothing) {
    conversation("s1");
    home.dir.write(".claude/projects/x.jsonl", userLine("outside"));  // what "cli:../x" would name
    home.dir.write(".claude/x.jsonl", userLine("further out"));
    std::string before = tree();
    ScopedProgramOverride tar("tar", fakeTar());
    for (const char* id : {"cli:", "cli:.", "cli:..", "cli:../x", "cli:../../.claude/x", "cli:a/b", "gemini:../p:c",
                           "codex:..", "cli:new\nline"}) {
        auto result = Sessions::archive(id, roots);
        ASSERT_FALSE(result.ok()) << id;
        EXPECT_EQ(result.failure->kind, Case::refused) << id;
    }
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(tarLog(), "") << "tar never ran";
}

TEST_F(SessionArchive, ATranscriptNamedLikeAnOptionIsPackedAsAName) {
    std::string id = "--checkpoint-action=exec=sh x";
    auto marker = home.dir / "ran";
    // "sh x" would run this script wherever tar looked for it.
    std::string script = "touch " + marker + "\n";
    home.dir.write(".claude/projects/-work-shop/x", script, 0755);
    TempDir cwd;
    cwd.write("x", script, 0755);
    std::string previous = std::filesystem::current_path();
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    auto files = conversation(id);
    auto archived = Sessions::archive("cli:" + id, roots);
    auto restored = Sessions::restore("cli:" + id, roots);
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    ASSERT_TRUE(archived.ok()) << archived.failure->description();
    ASSERT_TRUE(restored.ok()) << restored.failure->description();
    EXPECT_FALSE(fileExists(marker)) << "nothing ran";
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
}

TEST_F(SessionArchive, RefusesWhatCannotBeArchivedAndWhatIsNotThere) {
    home.appSession("local_a.json", R"({"sessionId":"a","cliSessionId":"owned"})");
    home.transcript("p", "owned", {userLine("the app runs this")});
    struct {
        const char* id;
        Case kind;
    } cases[] = {{"app:a", Case::notArchivable}, {"foo", Case::notArchivable}, {"cli:unknown", Case::notFound},
                 {"cli:owned", Case::notFound},  {"codex:none", Case::notFound}};
    for (const auto& c : cases) {
        auto result = Sessions::archive(c.id, roots);
        ASSERT_FALSE(result.ok()) << c.id;
        EXPECT_EQ(result.failure->kind, c.kind) << c.id;
    }
    EXPECT_EQ(Sessions::restore("cli:never", roots).failure->kind, Case::notFound);
    EXPECT_FALSE(fileExists(roots.archive));
}

TEST_F(SessionArchive, CodexAndGeminiFilesGoAndComeBack) {
    auto rollout = home.rollout("rollout-1.jsonl", {R"({"payload":{"type":"user_message","message":"codex work"}})"});
    auto chat = home.geminiChat("ab12", "session-1.json", R"({"messages":[{"type":"user","content":"gemini work"}]})");
    std::string rolloutText = *readFile(rollout), chatText = *readFile(chat);

    auto codex = Sessions::archive("codex:rollout-1", roots);
    ASSERT_TRUE(codex.ok()) << codex.failure->description();
    auto gemini = Sessions::archive("gemini:ab12:session-1", roots);
    ASSERT_TRUE(gemini.ok()) << gemini.failure->description();
    EXPECT_TRUE(fileExists(roots.archive + "/gemini-ab12-session-1.tar.gz"));
    EXPECT_FALSE(fileExists(rollout));
    EXPECT_FALSE(fileExists(chat));
    EXPECT_EQ(Sessions::manifest(roots).size(), 2u);

    ASSERT_TRUE(Sessions::restore("gemini:ab12:session-1", roots).ok());
    ASSERT_TRUE(Sessions::restore("codex:rollout-1", roots).ok());
    EXPECT_EQ(readFile(rollout), rolloutText);
    EXPECT_EQ(readFile(chat), chatText);
    EXPECT_TRUE(Sessions::manifest(roots).empty());
}

TEST_F(SessionArchive, RestoreOfADeletedArchiveKeepsItsRow) {
    conversation("s1");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    ASSERT_EQ(std::remove(archiveFile("cli:s1").c_str()), 0);
    auto result = Sessions::restore("cli:s1", roots);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, Case::toolFailed);
    EXPECT_NE(result.failure->text.find("tar"), std::string::npos) << "tar's own message: " << result.failure->text;
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);
}

TEST_F(SessionArchive, NothingIsRemovedWhenTheArchiveCannotBeListedBack) {
    auto files = conversation("s1");
    ScopedProgramOverride tar("tar", fakeTar(true));
    auto result = Sessions::archive("cli:s1", roots);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, Case::toolFailed);
    EXPECT_EQ(result.failure->text, "tar: broken archive");
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_FALSE(fileExists(roots.archive + "/manifest.json"));
}

TEST_F(SessionArchive, AnUnreadableManifestIsMovedAsideNeverReplaced) {
    conversation("s1");
    conversation("s2");
    auto damaged = home.dir.write("tolvar/archive/manifest.json", "[{\"session\": tru");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    EXPECT_EQ(readFile(damaged + ".unreadable"), "[{\"session\": tru");
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);

    home.dir.write("tolvar/archive/manifest.json", "again broken");
    ASSERT_TRUE(Sessions::archive("cli:s2", roots).ok());
    EXPECT_EQ(readFile(damaged + ".unreadable"), "[{\"session\": tru") << "an earlier one is not replaced either";
    EXPECT_EQ(readFile(damaged + ".unreadable.2"), "again broken");
}

TEST_F(SessionArchive, RestoreNeverReplacesAFileThatCameBack) {
    conversation("s1");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    auto newer = home.dir.write(".claude/projects/-work-shop/s1.jsonl", "a newer conversation\n");
    auto result = Sessions::restore("cli:s1", roots);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, Case::refused);
    EXPECT_EQ(readFile(newer), "a newer conversation\n");
    EXPECT_FALSE(fileExists(project + "/s1/b.bin")) << "nothing unpacked";
    EXPECT_TRUE(fileExists(archiveFile("cli:s1")));
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);
}

TEST_F(SessionArchive, AFailedRemovalPutsBackWhatWasAlreadyRemoved) {
    auto files = conversation("s1");
    std::string stuck = project + "/s1/tool-results/a.txt";
    if (sh("chattr +i '" + stuck + "' 2>/dev/null") != 0) GTEST_SKIP() << "no immutable files on this file system";
    auto result = Sessions::archive("cli:s1", roots);
    sh("chattr -i '" + stuck + "'");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, Case::fileSystem);
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_TRUE(Sessions::manifest(roots).empty());
}

TEST_F(SessionArchive, AnEarlierArchiveOfTheSameNameIsKeptAside) {
    conversation("s1");
    home.dir.write("tolvar/archive/cli-s1.tar.gz", "an older archive");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    EXPECT_EQ(readFile(archiveFile("cli:s1") + ".earlier"), "an older archive");
}

TEST(SessionsDue, AgeLimitsKeepsAndDaysOfUse) {
    Date now{1'800'000'000};
    auto session = [&](std::string id, double ageSeconds, AgentSession::Tool tool = AgentSession::Tool::claudeCode,
                       bool archived = false) {
        return AgentSession{std::move(id), tool, "t", "", now - ageSeconds, 1, archived, std::nullopt, std::nullopt};
    };
    ActiveDays plain;
    std::vector<AgentSession> all{session("cli:over", 48 * 3600 + 1), session("cli:exact", 48 * 3600),
                                  session("cli:minute", 60), session("app:old", 1e7, AgentSession::Tool::claudeApp),
                                  session("cli:gone", 1e7, AgentSession::Tool::claudeCode, true)};
    auto ids = [](const std::vector<AgentSession>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.id);
        return out;
    };
    EXPECT_EQ(ids(Sessions::dueForArchive(all, 48, {}, {}, plain, 0, now)), std::vector<std::string>{"cli:over"});
    EXPECT_EQ(ids(Sessions::dueForArchive(all, 48, {}, {}, plain, 72, now)),
              (std::vector<std::string>{"cli:over", "cli:exact", "cli:minute"}));
    EXPECT_TRUE(Sessions::dueForArchive(all, 48, {"cli:over"}, {}, plain, 0, now).empty());
    EXPECT_TRUE(Sessions::dueForArchive(all, 48, {}, {{"cli:over", now.seconds + 1}}, plain, 0, now).empty());
    EXPECT_EQ(ids(Sessions::dueForArchive(all, 48, {}, {{"cli:over", now.seconds}}, plain, 0, now)),
              std::vector<std::string>{"cli:over"});

    // Five days ago with three idle days between: two days of use, not due after 72 hours.
    ActiveDays used;
    used.first = ActiveDays::dayKey(now - 30 * 86400.0);
    for (int back : {0, 4, 5}) used.days.insert(ActiveDays::dayKey(now - back * 86400.0));
    std::vector<AgentSession> fiveDays{session("cli:five", 5 * 86400)};
    EXPECT_TRUE(Sessions::dueForArchive(fiveDays, 72, {}, {}, used, 0, now).empty());
    EXPECT_EQ(Sessions::dueForArchive(fiveDays, 72, {}, {}, plain, 0, now).size(), 1u);
}
