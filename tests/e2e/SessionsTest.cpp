/*
 * Drives the real helper process from outside and checks what it leaves on disk. SetUp writes
 * fixture conversations into a temporary home, remembers the bytes of session s1 and starts the
 * helper there; a test then sends a request with ask, waits for the matching log line and compares
 * files, manifest and settings. ArchiveRaces restarts the helper with a named pause point, waits
 * for the pause file, interferes or kills the process, and checks that no line of the conversation
 * was lost. Log waits come before file checks because the helper works in its own process.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>

#include "../sessions/SessionFixtures.hpp"
#include "ChildProcess.hpp"
#include "HelperProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "status/Status.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

constexpr double day = 86400;

// The real helper with a fixture home of its own and a fixture home of the person, holding a few
// transcripts, a Claude app session, a Codex rollout and a Gemini chat.
class SessionRequests : public ::testing::Test {
protected:
    TempDir home;
    SessionHome user;
    // Built from user, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::string project = user.projects + "/-work-shop";
    // Full path to content of the two files of s1 as they were before any archive; the tests
    // compare against it byte for byte.
    std::map<std::string, std::string> originals;
    // Declared last, so it is destroyed first, before the temporary folders it was pointed at.
    std::unique_ptr<HelperProcess> helper;

    void SetUp() override {
        Date now = Date::now();
        // With a limit of 7 days, a conversation 10 days old is already due for deletion. The
        // theme key is there to show that changing the limit leaves other settings alone.
        user.dir.write(".claude/settings.json", R"({"cleanupPeriodDays": 7, "theme": "dark"})");
        user.transcript("-work-shop", "s1", {userLine("add a cart"), R"({"type":"assistant","text":"done"})"},
                        now - 10 * day);
        user.dir.write(".claude/projects/-work-shop/s1/tool-results/r.txt", "tool output");
        // A file name that tar would take for options if it were passed bare. It is 1 day old, so
        // 6 days remain, which is outside the warning's 5 days and keeps the count at 1.
        user.transcript("-work-shop", "--checkpoint-action=exec=sh x", {userLine("odd name")}, now - day);
        // The script that the odd name would make tar run; it leaves the file "ran" as evidence.
        // The / binds tighter than +, so the path is complete before the newline is added.
        user.dir.write(".claude/projects/-work-shop/x", "touch " + user.dir / "ran" + "\n", 0755);
        user.appSession("local_a.json", R"({"sessionId":"a","title":"App session","lastActivityAt":1700000000000})");
        user.rollout("rollout-1.jsonl", {R"({"payload":{"type":"user_message","message":"codex work"}})"});
        user.geminiChat("ab12", "session-1.json", R"({"messages":[{"type":"user","content":"gemini work"}]})");
        for (const auto& name : {std::string("s1.jsonl"), std::string("s1/tool-results/r.txt")})
            originals[project + "/" + name] = *readFile(project + "/" + name);

        // Home and config folders all point into the fixture, so the helper reads and deletes
        // conversations there and not those of whoever runs the tests.
        helper = std::make_unique<HelperProcess>(
            home.path(), std::map<std::string, std::string>{{"HOME", user.dir.path()},
                                                            {"XDG_CONFIG_HOME", user.dir / ".config"},
                                                            {"CODEX_HOME", user.dir / ".codex"},
                                                            {"CLAUDE_CONFIG_DIR", ""},
                                                            // the sessions are seen by the disk round
                                                            {"TOLVAR_DISK_DELAY", "0"}});
        // A fatal failure in SetUp keeps the test body from running against a helper that isn't
        // there.
        ASSERT_TRUE(helper->started());
    }
    std::string events() const { return helper->events(); }
    bool logged(const std::string& text) const { return helper->logged(text); }
    void ask(const std::string& name) const { helper->ask(name); }
    std::optional<Status> status() const { return Status::load(home / "status.json"); }
    // Read afresh on every call. A manifest that doesn't parse becomes a null value, which counts
    // as empty with size 0, so tests that expect a row check the size first.
    json manifest() const { return parseJSON(slurp(home / "archive/manifest.json")).value_or(json()); }
};

}  // namespace

TEST_F(SessionRequests, WarnsBeforeClaudeDeletesConversations) {
    ASSERT_TRUE(waitFor([&] { return logged("Claude Code deletes conversations older than 7 days"); }, 20));
    EXPECT_TRUE(
        logged("[alert] Claude Code deletes conversations older than 7 days, for good, the next time it "
               "starts: 1 of yours will go within 5 days (oldest: \u201Cadd a cart\u201D). To keep them: a larger "
               "cleanupPeriodDays in ~/.claude/settings.json keeps conversations longer, and config.json: "
               "agents.archiveSessions set to true has Tolvar archive them (restorable)."));
    // The status file is waited for separately from the log line. The first half of the condition
    // guards against a file that can't be loaded yet.
    ASSERT_TRUE(waitFor([&] { return status() && status()->claudeAtRisk; }, 20));
    EXPECT_EQ(status()->claudeAtRisk->at(0).id, "cli:s1");
    EXPECT_EQ(status()->claudePeriodDays, 7);

    ask("claudekeeplonger");
    ASSERT_TRUE(waitFor([&] { return logged("Claude Code now keeps conversations for 365 days"); }, 20));
    auto settings = parseJSON(*readFile(user.dir / ".claude/settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["cleanupPeriodDays"], 365);
    EXPECT_EQ((*settings)["theme"], "dark");
    // At 365 days the conversation of 10 days has 355 left, so the risk entry has to disappear as
    // well as the period change.
    ASSERT_TRUE(waitFor([&] { return status() && !status()->claudeAtRisk && status()->claudePeriodDays == 365; }, 20));
}

TEST_F(SessionRequests, ArchiveAndRestoreOnRequest) {
    ask("archive.cli:s1");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Archived session \"add a cart\""); }, 20)) << events();
    std::string archive = home / "archive/cli-s1.tar.gz";
    ASSERT_TRUE(fileExists(archive));
    std::string listing = shOut("/usr/bin/tar -tzf " + archive);
    // The newline in the search text ties the match to the end of a listed name.
    EXPECT_NE(listing.find("s1.jsonl\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("s1/tool-results/r.txt\n"), std::string::npos) << listing;
    // Archiving moves the session: the transcript and its tool results must both be gone from the
    // project.
    for (const auto& [path, content] : originals) EXPECT_FALSE(fileExists(path)) << path;
    ASSERT_EQ(manifest().size(), 1u);
    EXPECT_EQ(manifest()[0]["file"], "cli-s1.tar.gz");
    EXPECT_EQ(manifest()[0]["session"]["archived"], true);
    // stat prints one line per path; 600 means that the owner alone can read or write the manifest
    // and the packed conversation.
    EXPECT_EQ(shOut("stat -c %a " + home / "archive/manifest.json" + " " + archive), "600\n600\n");

    ask("restore.cli:s1");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Restored session cli:s1; it's marked keep"); }, 20)) << events();
    for (const auto& [path, content] : originals) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_FALSE(fileExists(archive));
    EXPECT_TRUE(manifest().empty());
    // The settings are saved once the whole intake of requests is done, just after the event.
    EXPECT_TRUE(waitFor(
        [&] { return Config::load(home / "config.json").config.agents.keep == std::vector<std::string>{"cli:s1"}; },
        20));

    // An odd name is packed as a name and nothing runs.
    ask("archive.cli:--checkpoint-action=exec=sh x");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Archived session \"odd name\""); }, 20)) << events();
    EXPECT_FALSE(fileExists(user.dir / "ran"));

    // A restore whose archive file was deleted says so and keeps its row.
    ASSERT_EQ(std::remove((home / "archive/cli---checkpoint-action=exec=sh x.tar.gz").c_str()), 0);
    ask("restore.cli:--checkpoint-action=exec=sh x");
    ASSERT_TRUE(waitFor(
        [&] { return logged("[warning] Couldn't restore cli:--checkpoint-action=exec=sh x: toolFailed: "); }, 20))
        << events();
    EXPECT_EQ(manifest().size(), 1u);

    // Ids that would reach outside their folder never get that far.
    ask("archive.cli:..");
    ask("archive.app:a");
    ASSERT_TRUE(waitFor([&] { return logged("[warning] Couldn't archive app:a: notArchivable"); }, 20)) << events();
    // x lies directly in the project folder, so it would be missing if ".." had been packed and
    // removed as a session.
    EXPECT_TRUE(fileExists(project + "/x"));
    EXPECT_EQ(manifest().size(), 1u);
}

// The archive held at one moment by the helper's own pause point, for the two races of a real run.
class ArchiveRaces : public SessionRequests {
protected:
    // The helper creates this file on reaching its pause point and goes on once the test deletes
    // it.
    std::string pause = home / "pause";
    std::map<std::string, std::string> env(const std::string& point) const {
        return {{"HOME", user.dir.path()},           {"XDG_CONFIG_HOME", user.dir / ".config"},
                {"CODEX_HOME", user.dir / ".codex"}, {"CLAUDE_CONFIG_DIR", ""},
                {"TOLVAR_PAUSE_AT", point},          {"TOLVAR_PAUSE_FILE", pause}};
    }
    void restartPausingAt(const std::string& point) {
        // The old helper has to be gone before a new one starts on the same home.
        helper.reset();
        helper = std::make_unique<HelperProcess>(home.path(), env(point));
        ASSERT_TRUE(helper->started());
    }
};

TEST_F(ArchiveRaces, ALineAddedWhilePackingIsNeverLost) {
    restartPausingAt("packed");
    ask("archive.cli:s1");
    ASSERT_TRUE(waitFor([&] { return fileExists(pause); }, 60)) << events();
    std::string line = std::string(R"({"type":"user","message":{"role":"user","content":"one more thing"}})") + "\n";
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // pause file is removed and packing goes on.
    std::ofstream(project + "/s1.jsonl", std::ios::app) << line;
    std::remove(pause.c_str());
    ASSERT_TRUE(waitFor([&] { return logged("Couldn't archive cli:s1: refused: it changed while it was packed"); }, 60))
        << events();
    EXPECT_EQ(readFile(project + "/s1.jsonl"), originals[project + "/s1.jsonl"] + line);
    EXPECT_EQ(readFile(project + "/s1/tool-results/r.txt"), originals[project + "/s1/tool-results/r.txt"]);
    // Even manifest.json is absent here, since the refusal comes before any row is written.
    EXPECT_EQ(shOut("ls -A " + home / "archive"), "") << "no archive, no row";
}

TEST_F(ArchiveRaces, KilledAsTheTranscriptLeavesItsFolderItComesBackAfterARestart) {
    restartPausingAt("removed");
    ask("archive.cli:s1");
    ASSERT_TRUE(waitFor([&] { return fileExists(pause); }, 60)) << events();
    EXPECT_FALSE(fileExists(project + "/s1.jsonl")) << "held just after the transcript went";
    // SIGKILL can't be caught, so the helper gets no chance to tidy up; with signal 9 the expected
    // result is 137.
    EXPECT_EQ(helper->end(SIGKILL), 128 + SIGKILL);
    helper.reset();
    // The killed helper leaves its pause file behind; it is cleared so that it can't be mistaken
    // for a new pause.
    std::remove(pause.c_str());

    // "none" matches no point where these tests pause, so this helper runs straight through and
    // does its recovery.
    restartPausingAt("none");
    ASSERT_TRUE(
        waitFor([&] { return logged("Put session cli:s1 back in its folder after an interrupted archive"); }, 60))
        << events();
    for (const auto& [path, content] : originals) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(shOut("ls -A " + home / "archive"), "manifest.json\n");

    // And archived for good once nothing cuts it short.
    ask("archive.cli:s1");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Archived session \"add a cart\""); }, 60)) << events();
    ask("restore.cli:s1");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Restored session cli:s1"); }, 60)) << events();
    for (const auto& [path, content] : originals) EXPECT_EQ(readFile(path), content) << path;
}

TEST_F(ArchiveRaces, KilledHalfwayThroughARestoreEverythingIsBackAfterARestart) {
    ask("archive.cli:s1");
    ASSERT_TRUE(waitFor([&] { return logged("[info] Archived session \"add a cart\""); }, 60)) << events();
    // The archive was made by the helper from SetUp; the pausing one handles just the restore.
    restartPausingAt("restoring");
    ask("restore.cli:s1");
    ASSERT_TRUE(waitFor([&] { return fileExists(pause); }, 60)) << events();
    EXPECT_EQ(helper->end(SIGKILL), 128 + SIGKILL);
    helper.reset();
    std::remove(pause.c_str());

    restartPausingAt("none");
    ASSERT_TRUE(waitFor([&] { return logged("Put session cli:s1 back in its folder"); }, 60)) << events();
    for (const auto& [path, content] : originals) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_TRUE(manifest().empty());
    // -A lists hidden entries too, so a leftover work folder would show up. LC_ALL=C sorts by
    // bytes, which fixes the order: "-" before "s" before "x".
    EXPECT_EQ(shOut("LC_ALL=C ls -A " + project), "--checkpoint-action=exec=sh x.jsonl\ns1\ns1.jsonl\nx\n")
        << "no work folder left";
}
