/*
 * Checks that moving a conversation into a compressed archive and back never loses a file,
 * whatever goes wrong on the way. Sessions::archive packs the files with tar, lists the archive
 * back, records a row in the manifest and then removes the originals; restore goes the other way.
 * Most tests share a fixture with a temporary home, and many replace tar by a script that runs the
 * real one and then adds a fault. The checks afterwards look at three places that must agree: the
 * project folder, the archive folder and the manifest. The later tests cover interrupted moves,
 * age limits and the order of disk writes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.hpp"
#include "SessionFixtures.hpp"
#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/ProgramLocator.hpp"
#include "sessions/Sessions.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

using Case = Sessions::Failure::Case;

// A tar that runs the real one and then, when it was asked to `kind` ("czf" packs, "xzf"
// unpacks), runs `then` with "$f" the archive and "$d" the folder, ending with `status` (tar's
// own when empty).
std::string tarScript(const std::string& kind, const std::string& then, const std::string& status = "") {
    // The script relies on the order of tar's arguments: the mode first, the archive second and
    // the folder fourth. The real tar runs before the added command, so that command meets a
    // finished archive or unpacked files. Calls of another kind, such as listing, pass through
    // unchanged with tar's own exit status.
    return "#!/bin/sh\nf=$2; d=$4\n/usr/bin/tar \"$@\"; s=$?\ncase \"$1\" in -" + kind + ") " + then + "\n" +
           (status.empty() ? "" : "s=" + status + "\n") + ";; esac\nexit $s\n";
}

class SessionArchive : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in the order they are declared, and the
    // next two read it.
    SessionHome home;
    SessionRoots roots = home.roots();
    std::string project = home.projects + "/-work-shop";

    // A transcript with a companion folder of two files; gives every file's path and content.
    std::map<std::string, std::string> conversation(const std::string& id) {
        home.transcript("-work-shop", id, {userLine("add a cart"), R"({"type":"assistant","text":"ok"})"});
        home.dir.write(".claude/projects/-work-shop/" + id + "/tool-results/a.txt", "result a");
        // The length is given because the text starts with a zero byte, where a plain literal
        // would end: three control bytes and six letters make 9. It makes the later comparisons
        // cover binary content.
        home.dir.write(".claude/projects/-work-shop/" + id + "/b.bin", std::string("\0\1\2binary", 9));
        std::map<std::string, std::string> files;
        for (const auto& name : {id + ".jsonl", id + "/tool-results/a.txt", id + "/b.bin"})
            files[project + "/" + name] = *readFile(project + "/" + name);
        return files;
    }

    std::string archiveFile(const std::string& id) const { return roots.archive + "/" + Sessions::archiveFileName(id); }

    // Everything below the archive folder and the projects folder, to show that nothing changed.
    std::string tree() const {
        // The "fake" folder is skipped because the scripts and their log live there, and they are
        // not part of what must stay unchanged.
        return shOut("cd " + home.dir.path() + " && find . -path ./fake -prune -o -print | sort");
    }

    // A tar that writes its arguments to a log and then runs the real one (or fails on listing).
    std::string fakeTar(bool failListing = false) const {
        // Each call adds one line to the log, so an empty log proves that tar was never started.
        // With failListing, packing still works and just reading the archive back fails, with a
        // message and status 2.
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + home.dir / "fake/tar.log" + "\n";
        if (failListing) script += "case \"$*\" in *-tzf*) echo 'tar: broken archive' >&2; exit 2;; esac\n";
        script += "exec /usr/bin/tar \"$@\"\n";
        return home.dir.write("fake/tar", script, 0755);
    }
    std::string tarLog() const { return slurp(home.dir / "fake/tar.log"); }

    std::string tarThen(const std::string& kind, const std::string& then, const std::string& status = "") const {
        return home.dir.write("fake/tar", tarScript(kind, then, status), 0755);
    }
    // The archive folder's entries but the manifest, hidden ones too.
    std::string archiveFolder() const {
        // Hidden names are shown so that work files such as ".cli-s1.tar.gz.partial" cannot go
        // unnoticed. A missing folder gives the same empty text as an empty one.
        return shOut("ls -A " + roots.archive + " 2>/dev/null | grep -v '^manifest.json$'");
    }
    void expectUnchanged(const std::map<std::string, std::string>& files) const {
        for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
    }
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
    // The companion folder itself has to go too, not just the files in it.
    EXPECT_FALSE(fileExists(project + "/s1"));

    auto rows = Sessions::manifest(roots);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session, *result.session);
    EXPECT_EQ(rows[0].originalFolder, project);
    EXPECT_EQ(rows[0].file, "cli-s1.tar.gz");
    // The scan covers the archive as well as the project folders, so the session is still listed,
    // once and marked as archived.
    auto listed = Sessions::scan(roots);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].archived);

    auto back = Sessions::restore("cli:s1", roots);
    ASSERT_TRUE(back.ok()) << back.failure->description();
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_FALSE(fileExists(archiveFile("cli:s1")));
    EXPECT_TRUE(Sessions::manifest(roots).empty());

    // A second round shows that the restore left neither a file nor a row that would get in the
    // way.
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok()) << "archive, restore, archive again";
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);
}

TEST_F(SessionArchive, TarReadsTheNamesNulSeparatedAndVerbatim) {
    conversation("s1");
    // The ninth argument is the file holding the names to pack. It is copied while the script
    // runs, because it is deleted as soon as tar is done.
    ScopedProgramOverride tar("tar", tarThen("czf", "cp \"$9\" " + home.dir / "fake/names"));
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    // Each name ends with a zero byte, so a line break inside a name cannot split it. The length
    // is spelled out for the same reason as in the fixture: 8 + 1 + 2 + 1 = 12.
    EXPECT_EQ(slurp(home.dir / "fake/names"), std::string("s1.jsonl\0s1\0", 12));
    EXPECT_EQ(archiveFolder(), "cli-s1.tar.gz\n") << "the list of names goes when tar is done";
}

TEST_F(SessionArchive, IdsThatReachOutsideTheirFolderTouchNothing) {
    conversation("s1");
    // These files really exist where the ids below would lead, so a refusal cannot be mistaken for
    // a file that was not found.
    home.dir.write(".claude/projects/x.jsonl", userLine("outside"));  // what "cli:../x" would name
    home.dir.write(".claude/x.jsonl", userLine("further out"));
    std::string before = tree();
    ScopedProgramOverride tar("tar", fakeTar());
    // The ids cover an empty name, dots, slashes and a line break, for three tools. Each must be
    // refused from the id alone, before a tool runs or a folder is made.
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
    // GNU tar knows an option spelled like this that runs a command, here "sh x". The id becomes
    // the start of the transcript's name, so the name has to reach tar as a name and not as an
    // option.
    std::string id = "--checkpoint-action=exec=sh x";
    auto marker = home.dir / "ran";
    // "sh x" would run this script wherever tar looked for it.
    std::string script = "touch " + marker + "\n";
    home.dir.write(".claude/projects/-work-shop/x", script, 0755);
    // The script also lies in the working folder, since a command run by tar could start in either
    // place.
    TempDir cwd;
    cwd.write("x", script, 0755);
    std::string previous = std::filesystem::current_path();
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    auto files = conversation(id);
    auto archived = Sessions::archive("cli:" + id, roots);
    auto restored = Sessions::restore("cli:" + id, roots);
    // The working folder belongs to the whole process, so it is put back before the first
    // assertion: one that failed earlier would leave the later tests in this temporary folder.
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    ASSERT_TRUE(archived.ok()) << archived.failure->description();
    ASSERT_TRUE(restored.ok()) << restored.failure->description();
    EXPECT_FALSE(fileExists(marker)) << "nothing ran";
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
}

TEST_F(SessionArchive, RefusesWhatCannotBeArchivedAndWhatIsNotThere) {
    // The app's session names "owned" as its own command line session. The transcript exists, but
    // it belongs to the app, so "cli:owned" is not found as a session by itself.
    home.appSession("local_a.json", R"({"sessionId":"a","cliSessionId":"owned"})");
    home.transcript("p", "owned", {userLine("the app runs this")});
    struct {
        const char* id;
        Case kind;
    } cases[] = {{"app:a", Case::notArchivable},
                 {"foo", Case::notArchivable},
                 {"cli:unknown", Case::notFound},
                 {"cli:owned", Case::notFound},
                 {"codex:none", Case::notFound}};
    for (const auto& c : cases) {
        auto result = Sessions::archive(c.id, roots);
        ASSERT_FALSE(result.ok()) << c.id;
        EXPECT_EQ(result.failure->kind, c.kind) << c.id;
    }
    EXPECT_EQ(Sessions::restore("cli:never", roots).failure->kind, Case::notFound);
    // A refused request must not even create the archive folder.
    EXPECT_FALSE(fileExists(roots.archive));
}

TEST_F(SessionArchive, CodexAndGeminiFilesGoAndComeBack) {
    auto rollout = home.rollout("rollout-1.jsonl", {R"({"payload":{"type":"user_message","message":"codex work"}})"});
    auto chat = home.geminiChat("ab12", "session-1.json", R"({"messages":[{"type":"user","content":"gemini work"}]})");
    std::string rolloutText = *readFile(rollout), chatText = *readFile(chat);

    auto codex = Sessions::archive("codex:rollout-1", roots);
    ASSERT_TRUE(codex.ok()) << codex.failure->description();
    // This id has two parts after the tool, the folder "ab12" and the file's name without its
    // extension. The colons become hyphens in the archive's name.
    auto gemini = Sessions::archive("gemini:ab12:session-1", roots);
    ASSERT_TRUE(gemini.ok()) << gemini.failure->description();
    EXPECT_TRUE(fileExists(roots.archive + "/gemini-ab12-session-1.tar.gz"));
    EXPECT_FALSE(fileExists(rollout));
    EXPECT_FALSE(fileExists(chat));
    EXPECT_EQ(Sessions::manifest(roots).size(), 2u);

    // The restores run in the opposite order to the archiving; each row stands for itself.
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
    // The row is still there, so the session is known, and the failure comes from tar, which
    // cannot open the file. Keeping the row preserves the record of what the archive held and
    // where it belonged.
    EXPECT_EQ(result.failure->kind, Case::toolFailed);
    EXPECT_NE(result.failure->text.find("tar"), std::string::npos) << "tar's own message: " << result.failure->text;
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);
}

TEST_F(SessionArchive, NothingIsRemovedWhenTheArchiveCannotBeListedBack) {
    auto files = conversation("s1");
    // Packing succeeds here and only the listing fails. An archive that cannot be read back must
    // never cost the originals, so nothing may be removed and no row written.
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
    // This is a manifest cut off in the middle. The next archive has to write a new one, but the
    // old text may still name archives, so it is kept under another name.
    auto damaged = home.dir.write("tolvar/archive/manifest.json", "[{\"session\": tru");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    EXPECT_EQ(readFile(damaged + ".unreadable"), "[{\"session\": tru");
    EXPECT_EQ(Sessions::manifest(roots).size(), 1u);

    // The second broken manifest finds ".unreadable" taken and goes to ".unreadable.2", so neither
    // text is lost.
    home.dir.write("tolvar/archive/manifest.json", "again broken");
    ASSERT_TRUE(Sessions::archive("cli:s2", roots).ok());
    EXPECT_EQ(readFile(damaged + ".unreadable"), "[{\"session\": tru") << "an earlier one is not replaced either";
    EXPECT_EQ(readFile(damaged + ".unreadable.2"), "again broken");
}

TEST_F(SessionArchive, RestoreNeverReplacesAFileThatCameBack) {
    conversation("s1");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    // Just one of the three files is back in place, yet the whole restore is refused. Unpacking
    // the other two would mix an old companion folder with a newer transcript.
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
    // The immutable flag makes the removal fail even for root, which missing write permission
    // would not. Setting it needs rights and a file system that knows it, hence the skip.
    if (sh("chattr +i '" + stuck + "' 2>/dev/null") != 0) GTEST_SKIP() << "no immutable files on this file system";
    auto result = Sessions::archive("cli:s1", roots);
    // Cleared before the assertions, so that the file can be deleted with the temporary folder
    // even when one of them ends the test.
    sh("chattr -i '" + stuck + "'");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, Case::fileSystem);
    // The files that were removed before the stuck one have to be back with the same content, and
    // the row is taken out again, because the conversation was never really moved.
    for (const auto& [path, content] : files) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_TRUE(Sessions::manifest(roots).empty());
}

TEST_F(SessionArchive, AFileNoRowNamesIsReplacedAndNothingPilesUp) {
    auto files = conversation("s1");
    // The manifest has no row for this file, so nothing depends on it and a new archive may take
    // its name.
    home.dir.write("tolvar/archive/cli-s1.tar.gz", "left by an attempt cut short");
    home.dir.write("tolvar/archive/.cli-s1.tar.gz.partial", "half an archive");
    // Every attempt fails after tar wrote its archive: none leaves a copy behind.
    {
        // The real tar writes a complete archive, then the script reports status 2. The status
        // decides, not the file, so each attempt must throw its own output away; three rounds
        // would show copies piling up.
        ScopedProgramOverride tar("tar", tarThen("czf", "echo 'tar: Cannot write: No space left on device' >&2", "2"));
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto result = Sessions::archive("cli:s1", roots);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.failure->kind, Case::toolFailed);
        }
    }
    // The old partial file is gone as well, since the listing includes hidden names. The file
    // under the final name stays until an attempt succeeds.
    EXPECT_EQ(archiveFolder(), "cli-s1.tar.gz\n") << "only what was there, nothing more";
    expectUnchanged(files);

    // With this mask an ordinary new file would get 0644, so the 0600 expected below has to be set
    // on purpose. The mask belongs to the whole process and is put back right after the call.
    mode_t mask = ::umask(022);
    auto result = Sessions::archive("cli:s1", roots);
    ::umask(mask);
    ASSERT_TRUE(result.ok()) << result.failure->description();
    EXPECT_EQ(archiveFolder(), "cli-s1.tar.gz\n");
    EXPECT_EQ(modeOf(archiveFile("cli:s1")), 0600u);
    EXPECT_EQ(modeOf(roots.archive + "/manifest.json"), 0600u);
    ASSERT_TRUE(Sessions::restore("cli:s1", roots).ok());
    expectUnchanged(files);
}

// What a program may do to a conversation while tar packs it: every change keeps the originals.
TEST_F(SessionArchive, AChangeWhilePackingKeepsTheOriginalsAndDropsTheArchive) {
    // Each command runs after tar has finished, so the archive itself is sound but no longer
    // matches the folder. In the third case "result b" has the same eight bytes of length as
    // "result a", so comparing sizes alone would miss the change.
    struct {
        const char* what;
        const char* change;
    } cases[] = {
        {"a line added to the transcript", "echo '{\"type\":\"user\",\"text\":\"one more\"}' >> \"$d/s1.jsonl\""},
        {"a file added to the companion folder", "echo new > \"$d/s1/tool-results/c.txt\""},
        {"a file of the same size written anew",
         "printf 'result b' > \"$d/s1/tool-results/x\" && mv \"$d/s1/tool-results/x\" \"$d/s1/tool-results/a.txt\""},
        {"a companion folder made after the transcript", "mkdir -p \"$d/s1/late\""},
    };
    for (const auto& c : cases) {
        // Each case changes its conversation, so each one gets a home of its own.
        SessionHome fresh;
        SessionRoots freshRoots = fresh.roots();
        fresh.transcript("-work-shop", "s1", {userLine("add a cart")});
        fresh.dir.write(".claude/projects/-work-shop/s1/tool-results/a.txt", "result a");
        std::string folder = fresh.projects + "/-work-shop";
        ScopedProgramOverride tar("tar", fresh.dir.write("fake/tar", tarScript("czf", c.change), 0755));
        auto result = Sessions::archive("cli:s1", freshRoots);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.failure->kind, Case::refused) << c.what;
        EXPECT_NE(result.failure->text.find("changed while it was packed"), std::string::npos) << result.failure->text;
        EXPECT_EQ(shOut("ls -A " + freshRoots.archive), "") << c.what << ": no archive, no row";
        EXPECT_TRUE(fileExists(folder + "/s1.jsonl")) << c.what;
        // The third case leaves "result b" in this file, so the check covers the seven characters
        // that both texts share.
        EXPECT_EQ(readFile(folder + "/s1/tool-results/a.txt").value_or("").substr(0, 7), "result ") << c.what;
    }
    // Written to after the listing that chose it: left alone too.
    auto files = conversation("s2");
    auto listed = Sessions::locate("cli:s2", roots);
    ASSERT_TRUE(listed);
    // The transcript is now 60 seconds newer than the time the caller saw. That time is passed as
    // the third argument, and archive refuses when the file has moved on since.
    setModified(project + "/s2.jsonl", listed->session.lastActive + 60);
    auto result = Sessions::archive("cli:s2", roots, listed->session.lastActive);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, Case::refused);
    EXPECT_FALSE(fileExists(roots.archive + "/cli-s2.tar.gz"));
    expectUnchanged(files);
}

TEST_F(SessionArchive, AConversationOpenInAProgramStays) {
    auto files = conversation("s1");
    std::string transcript = project + "/s1.jsonl";
    // A program that holds a companion file blocks the move just as one that holds the transcript
    // does.
    for (const std::string& held : {transcript, project + "/s1/tool-results/a.txt"}) {
        // The shell opens the file for appending and then becomes sleep, which keeps the
        // descriptor. The path is passed as "$0" instead of being pasted into the script, so it
        // needs no quoting.
        ChildProcess writer({"/bin/sh", "-c", "exec 3>>\"$0\"; exec sleep 300", held});
        // Starting the child does not mean that it has opened the file yet. Without this wait the
        // archive could run first and succeed.
        ASSERT_TRUE(waitFor(
            [&] { return shOut("readlink /proc/" + std::to_string(writer.pid()) + "/fd/3") == held + "\n"; }, 30));
        auto result = Sessions::archive("cli:s1", roots);
        // The writer is stopped before the assertions, so a failed one leaves no process behind
        // and the next round starts with nothing held open.
        writer.signal(SIGKILL);
        (void)writer.waitExit(30);
        ASSERT_FALSE(result.ok()) << held;
        EXPECT_EQ(result.failure->kind, Case::refused) << held;
        EXPECT_NE(result.failure->text.find(held + " is open in process"), std::string::npos) << result.failure->text;
        expectUnchanged(files);
        EXPECT_EQ(archiveFolder(), "") << held;
    }
    EXPECT_TRUE(Sessions::archive("cli:s1", roots).ok()) << "once nothing holds it";
}

TEST_F(SessionArchive, IdsThatShareAPlainNameGetFilesOfTheirOwn) {
    // A colon turns into a hyphen in file names, so "cli:x-1" and "cli:x:1" would both be stored
    // as "cli-x-1.tar.gz". The second must get another name, or it would overwrite the first
    // conversation's archive.
    home.transcript("-work-shop", "x-1", {userLine("the hyphen one")});
    home.transcript("-work-shop", "x:1", {userLine("the colon one")});
    std::string hyphen = *readFile(project + "/x-1.jsonl"), colon = *readFile(project + "/x:1.jsonl");
    ASSERT_TRUE(Sessions::archive("cli:x-1", roots).ok());
    ASSERT_TRUE(Sessions::archive("cli:x:1", roots).ok());
    auto rows = Sessions::manifest(roots);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].file, rows[1].file);
    EXPECT_EQ(rows[0].file, "cli-x-1.tar.gz") << "the first keeps the plain name";

    // The session stored under the changed name comes back first. This works only when restore
    // takes the file's name from the row rather than from the plain form of the id.
    ASSERT_TRUE(Sessions::restore("cli:x:1", roots).ok());
    EXPECT_EQ(readFile(project + "/x:1.jsonl"), colon);
    EXPECT_FALSE(fileExists(project + "/x-1.jsonl")) << "the other stays archived";
    ASSERT_TRUE(Sessions::restore("cli:x-1", roots).ok());
    EXPECT_EQ(readFile(project + "/x-1.jsonl"), hyphen);
    EXPECT_EQ(archiveFolder(), "");
}

TEST_F(SessionArchive, ARowWrittenBeforeThisVersionStillRestores) {
    auto files = conversation("s1");
    // The archive is made by hand with the names given straight to tar, and the originals are
    // removed in the same command.
    ASSERT_EQ(
        sh("cd " + project + " && /usr/bin/tar -czf " + home.dir / "old.tar.gz" + " s1.jsonl s1 && rm -r s1.jsonl s1"),
        0);
    ASSERT_TRUE(makeFolders(roots.archive).ok());
    ASSERT_EQ(std::rename((home.dir / "old.tar.gz").c_str(), archiveFile("cli:s1").c_str()), 0);
    // The row holds just the session, the original folder and the file. It has no value for the
    // mark of a move under way, and it must be accepted without one.
    home.dir.write("tolvar/archive/manifest.json",
                   R"([{"session":{"id":"cli:s1","tool":"claudeCode","title":"add a cart","folder":"/work/shop",)"
                   R"("lastActive":"2024-05-01T10:00:00Z","bytes":1,"archived":true},"originalFolder":")" +
                       project + R"(","file":"cli-s1.tar.gz"}])");
    ASSERT_EQ(Sessions::manifest(roots).size(), 1u);
    auto result = Sessions::restore("cli:s1", roots);
    ASSERT_TRUE(result.ok()) << result.failure->description();
    expectUnchanged(files);
}

TEST_F(SessionArchive, NamesWithLineBreaksAndBackslashesComeBackAsTheyWere) {
    auto files = conversation("s1");
    // A line break, backslashes, a backslash followed by the letter n, a tab, accented letters and
    // a control byte. Tar prints several of these as escapes when it lists an archive, so the
    // listing has to be decoded before it can be compared with the files on disk.
    for (const std::string& name : {std::string("line\nbreak.txt"), std::string("back\\slash\\n.txt"),
                                    std::string("tab\there"), std::string("\xc3\xa9t\xc3\xa9 \x01.txt")}) {
        auto path = home.dir.write(".claude/projects/-work-shop/s1/" + name, "content of " + name);
        files[path] = "content of " + name;
    }
    auto result = Sessions::archive("cli:s1", roots);
    ASSERT_TRUE(result.ok()) << result.failure->description();
    for (const auto& [path, content] : files) EXPECT_FALSE(fileExists(path)) << path;
    ASSERT_TRUE(Sessions::restore("cli:s1", roots).ok());
    expectUnchanged(files);
}

TEST(SessionArchiveListing, EscapedNamesReadBackAsTheyAre) {
    using M = Sessions::Member;
    // A slash at the end marks a folder and is removed, a leading "./" goes too, and empty lines
    // and the folder itself are skipped. An octal escape takes three digits, so "\3031" is one
    // byte followed by the digit 1. A single backslash at the very end stands for itself.
    struct {
        std::string listing;
        std::vector<M> members;
    } cases[] = {
        {"s1.jsonl\ns1/\ns1/a.txt\n", {{"s1.jsonl", false}, {"s1", true}, {"s1/a.txt", false}}},
        {"./d/line\\nbreak\n", {{"d/line\nbreak", false}}},
        {"back\\\\slash\\\\n\n", {{"back\\slash\\n", false}}},
        {"tab\\there\\001\\3031\n", {{std::string("tab\there\001\3031"), false}}},
        {"no line end", {{"no line end", false}}},
        {"\n./\n.\n", {}},
        {"odd\\", {{"odd\\", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Sessions::listedMembers(c.listing), c.members) << c.listing;
}

// A cut-short move leaves a row under way; whatever the folder lacks comes back from the archive.
TEST_F(SessionArchive, AMoveCutShortIsPutBackTogether) {
    auto files = conversation("s1");
    // The transcript on disk will be newer than the archived one, and the newer text is what must
    // survive.
    files[project + "/s1.jsonl"] += "a line written after the archive was made\n";
    ASSERT_EQ(sh("cd " + project + " && /usr/bin/tar -czf " + home.dir / "a.tar.gz" + " s1.jsonl s1"), 0);
    ASSERT_EQ(sh("printf '%s' 'a line written after the archive was made\n' >> " + project + "/s1.jsonl"), 0);
    // From here on neither place is complete: the folder lacks the tool results, and the archive
    // lacks the last line.
    ASSERT_EQ(sh("rm -r " + project + "/s1/tool-results"), 0);  // removed before the cut
    ASSERT_TRUE(makeFolders(roots.archive).ok());
    ASSERT_EQ(std::rename((home.dir / "a.tar.gz").c_str(), archiveFile("cli:s1").c_str()), 0);
    AgentSession s{
        "cli:s1",    AgentSession::Tool::claudeCode, "add a cart", "/work/shop", Date{0}, 1, true, std::nullopt,
        std::nullopt};
    // The fourth value marks the move as under way, the state a crash would leave between writing
    // the row and removing the last file.
    ASSERT_TRUE(Sessions::saveManifest({ArchivedSession{s, project, "cli-s1.tar.gz", true}}, roots).ok());
    // Work files of another session, left by a different attempt, are cleared away in the same
    // pass.
    home.dir.write("tolvar/archive/.cli-x.tar.gz.partial", "debris");
    home.dir.write("tolvar/archive/.cli-x.tar.gz.names", "debris");
    // A row under way does not count as archived. The transcript is still in its folder, so the
    // session is listed from there, and the row adds no second entry.
    EXPECT_TRUE(Sessions::scan(roots).size() == 1 && !Sessions::scan(roots)[0].archived)
        << "listed once, in its folder";

    auto finished = Sessions::finishInterrupted(roots);
    // The result pairs each session's id with how its repair went. The row and the archive are
    // gone afterwards, so a second call finds nothing to do.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].first, "cli:s1");
    EXPECT_TRUE(finished[0].second.ok()) << finished[0].second.failure->description();
    expectUnchanged(files);  // the newer transcript stays, the removed folder is back
    EXPECT_TRUE(Sessions::manifest(roots).empty());
    EXPECT_EQ(archiveFolder(), "");
    EXPECT_TRUE(Sessions::finishInterrupted(roots).empty());
}

TEST_F(SessionArchive, ARestoreThatRunsOutOfSpaceLeavesNothingHalfWritten) {
    auto files = conversation("s1");
    ASSERT_TRUE(Sessions::archive("cli:s1", roots).ok());
    auto rows = Sessions::manifest(roots);
    std::string archiveBytes = *readFile(archiveFile("cli:s1"));
    {
        // The real tar unpacks, then the disk "fills": the transcript is cut and tar fails.
        ScopedProgramOverride tar("tar", tarThen("xzf",
                                                 "truncate -s 10 \"$d/s1.jsonl\"; "
                                                 "echo 'tar: s1.jsonl: Cannot write: No space left on device' >&2",
                                                 "2"));
        // By now tar has unpacked the files and one of them has been cut to 10 bytes. The status
        // alone shows that something is wrong.
        auto result = Sessions::restore("cli:s1", roots);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure->kind, Case::toolFailed);
        EXPECT_NE(result.failure->text.find("No space left"), std::string::npos) << result.failure->text;
    }
    // Hidden names are listed too, so a leftover work folder would show. The good files of the
    // failed attempt must go as well, or the next restore would refuse because they are in the
    // way.
    EXPECT_EQ(shOut("ls -A " + project), "") << "nothing half-written, no work folder";
    EXPECT_EQ(Sessions::manifest(roots), rows);
    EXPECT_EQ(readFile(archiveFile("cli:s1")), archiveBytes);
    // The override ended with the block above, so this is the real tar on the untouched archive: a
    // failed restore can simply be tried again.
    auto again = Sessions::restore("cli:s1", roots);
    ASSERT_TRUE(again.ok()) << again.failure->description();
    expectUnchanged(files);
}

TEST(SessionsDue, AgeLimitsKeepsAndDaysOfUse) {
    Date now{1'800'000'000};
    auto session = [&](std::string id, double ageSeconds, AgentSession::Tool tool = AgentSession::Tool::claudeCode,
                       bool archived = false) {
        return AgentSession{std::move(id), tool, "t", "", now - ageSeconds, 1, archived, std::nullopt, std::nullopt};
    };
    // No days of use are recorded here, so ages are measured by the clock.
    ActiveDays plain;
    // The limit of 48 hours is 172800 seconds: one second more is due, the exact age is not. The
    // app session and the archived one are far older, yet neither may ever come due.
    std::vector<AgentSession> all{session("cli:over", 48 * 3600 + 1), session("cli:exact", 48 * 3600),
                                  session("cli:minute", 60), session("app:old", 1e7, AgentSession::Tool::claudeApp),
                                  session("cli:gone", 1e7, AgentSession::Tool::claudeCode, true)};
    auto ids = [](const std::vector<AgentSession>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.id);
        return out;
    };
    EXPECT_EQ(ids(Sessions::dueForArchive(all, 48, {}, {}, plain, 0, now)), std::vector<std::string>{"cli:over"});
    // With 72 in place of 0 even the session that is one minute old comes due, but the app session
    // and the archived one still do not.
    EXPECT_EQ(ids(Sessions::dueForArchive(all, 48, {}, {}, plain, 72, now)),
              (std::vector<std::string>{"cli:over", "cli:exact", "cli:minute"}));
    // An id in the first set is kept whatever its age.
    EXPECT_TRUE(Sessions::dueForArchive(all, 48, {"cli:over"}, {}, plain, 0, now).empty());
    // The map holds a time for each session until which it is left alone. One second ahead still
    // protects it; a time equal to now has run out.
    EXPECT_TRUE(Sessions::dueForArchive(all, 48, {}, {{"cli:over", now.seconds + 1}}, plain, 0, now).empty());
    EXPECT_EQ(ids(Sessions::dueForArchive(all, 48, {}, {{"cli:over", now.seconds}}, plain, 0, now)),
              std::vector<std::string>{"cli:over"});

    // Five days ago with three idle days between: two days of use, not due after 72 hours.
    ActiveDays used;
    used.first = ActiveDays::dayKey(now - 30 * 86400.0);
    for (int back : {0, 4, 5}) used.days.insert(ActiveDays::dayKey(now - back * 86400.0));
    std::vector<AgentSession> fiveDays{session("cli:five", 5 * 86400)};
    EXPECT_TRUE(Sessions::dueForArchive(fiveDays, 72, {}, {}, used, 0, now).empty());
    // By the clock five days are 120 hours, well past 72, so the same session is due when no days
    // of use are known.
    EXPECT_EQ(Sessions::dueForArchive(fiveDays, 72, {}, {}, plain, 0, now).size(), 1u);
}

// The archive file, its name and its row are on the disk before the first file is removed. The
// test runs itself again under strace, which then archives a fixture session and nothing else.
TEST(SessionArchiveOnDisk, TheArchiveAndItsRowAreFlushedBeforeAFileIsRemoved) {
    // The variable is set only for the traced run below. That run archives the session which the
    // outer run prepared, and returns before it reaches strace, so the test does not start itself
    // without end.
    if (const char* dir = std::getenv("TOLVAR_TEST_TRACED_ARCHIVE")) {
        std::string d = dir;
        SessionRoots roots(d + "/.config/Claude/claude-code-sessions", d + "/.claude/projects", d + "/.codex/sessions",
                           d + "/.gemini/tmp", d + "/tolvar/archive");
        auto result = Sessions::archive("cli:s1", roots);
        EXPECT_TRUE(result.ok()) << result.failure->description();
        return;
    }
    // Strace may be missing, or tracing may be forbidden, as in some containers; a trial run finds
    // out.
    if (sh("strace -f -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    SessionHome home;
    home.transcript("-work-shop", "s1", {userLine("add a cart")});
    home.dir.write(".claude/projects/-work-shop/s1/a.txt", "result a");
    // The path of this test program, so that the traced run uses the same build.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string trace = home.dir / "trace";
    // The leak checker cannot run under a tracer; a sanitized build would otherwise fail here.
    ASSERT_EQ(sh("ASAN_OPTIONS=detect_leaks=0 TOLVAR_TEST_TRACED_ARCHIVE='" + home.dir.path() + "' strace -f -qq -o '" +
                 trace + "' -e trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2,unlink,unlinkat '" + self +
                 "' --gtest_filter=SessionArchiveOnDisk.* >/dev/null"),
              0)
        << slurp(trace);
    // Shows that the traced run really archived the session; otherwise the trace would have
    // nothing to say about the order.
    ASSERT_FALSE(fileExists(home.projects + "/-work-shop/s1.jsonl"));
    auto lines = splitLines(slurp(trace));
    auto has = [](const std::string& line, const std::vector<std::string>& parts) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const std::string& p) { return line.find(p) != std::string::npos; });
    };
    // The first line from `from` on that holds every part.
    auto find = [&](std::size_t from, const std::vector<std::string>& parts) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (has(lines[i], parts)) return i;
        // The number of lines stands for "not found". It lies after each real line, so the
        // assertions below can test for it with a plain comparison.
        return lines.size();
    };
    // A flush of the descriptor the call on line `opened` returned.
    auto flushOf = [&](std::size_t opened) {
        if (opened >= lines.size()) return lines.size();
        // The traced line ends with the call's result. For one ending in "= 7" the search goes on
        // from there for "fsync(7)", so a flush of some other file does not count.
        return find(opened, {"fsync(" + lines[opened].substr(lines[opened].rfind("= ") + 2) + ")"});
    };
    std::string archive = home.dir / "tolvar/archive";
    // The archive is flushed under its work name, before the rename gives it the final one.
    std::size_t synced = flushOf(find(0, {"openat(", ".cli-s1.tar.gz.partial\"", "O_NOFOLLOW"}));
    std::size_t named = find(0, {"rename", ".cli-s1.tar.gz.partial\"", "/cli-s1.tar.gz\""});
    std::size_t row = find(0, {"rename", "/manifest.json\""});
    // The search starts at the manifest's rename, because an earlier flush of the folder would say
    // nothing about the row's new name.
    std::size_t folderSynced = flushOf(find(row, {"openat(", "\"" + archive + "\"", "O_NOFOLLOW"}));
    // "unlink" also matches unlinkat, just as "rename" above matches the longer calls of that
    // family.
    std::size_t removed = find(0, {"unlink", "s1.jsonl\""});
    // The order to keep is content flushed, archive named, row named, folder flushed, transcript
    // removed. A power cut at any point then leaves either the originals or an archive that a row
    // points to. Flushing a file does not flush its name, which is why the folder needs a flush of
    // its own.
    ASSERT_LT(removed, lines.size()) << slurp(trace);
    ASSERT_LT(synced, lines.size()) << slurp(trace);
    ASSERT_LT(folderSynced, lines.size()) << slurp(trace);
    EXPECT_LT(synced, named) << "the archive's content is flushed before it gets its name";
    EXPECT_LT(named, row);
    EXPECT_LT(row, folderSynced);
    EXPECT_LT(folderSynced, removed) << "the row's new name is flushed before the transcript goes";
}

// Every name made from a session id stays within the file system's limit: a 243-character id is
// archived and restored (its work files would have been too long), and a short id keeps its name.
TEST_F(SessionArchive, ALongSessionIdIsArchivedAndRestored) {
    // The plain name would be "cli-", 239 letters and ".tar.gz", 250 in all, which fits into 255.
    // With the dot in front and ".partial" behind, the work file would need 259.
    const std::string own(239, 'a');
    const std::string id = "cli:" + own;
    ASSERT_EQ(id.size(), 243u);
    auto files = conversation(own);
    auto result = Sessions::archive(id, roots);
    ASSERT_TRUE(result.ok()) << result.failure->description();
    const std::string name = lastComponent(archiveFile(id));
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(fileExists(archiveFile(id)));
    for (const auto& [path, content] : files) EXPECT_FALSE(fileExists(path)) << path;
    ASSERT_EQ(Sessions::manifest(roots).size(), 1u);
    EXPECT_EQ(Sessions::manifest(roots)[0].file, name);

    auto back = Sessions::restore(id, roots);
    ASSERT_TRUE(back.ok()) << back.failure->description();
    expectUnchanged(files);
    EXPECT_TRUE(Sessions::manifest(roots).empty());
    EXPECT_EQ(archiveFolder(), "");

    // Names that fit are the plain ones; longer ones differ by their digest.
    EXPECT_EQ(Sessions::archiveFileName("cli:s1"), "cli-s1.tar.gz");
    // Both ids are too long, and as they consist of the same letter, simply cutting them would
    // give one name for two sessions. The digest keeps them apart, and the ending stays in place.
    const std::string longer = Sessions::archiveFileName("cli:" + std::string(300, 'a'));
    EXPECT_LE(longer.size(), 255u);
    EXPECT_NE(longer, Sessions::archiveFileName("cli:" + std::string(301, 'a')));
    EXPECT_TRUE(longer.ends_with(".tar.gz"));
}
