/*
 * Empties app checkpoint folders in temporary homes and checks what goes, what stays and what is
 * said. A rule goes through look(), which gives a Found with the real path, the size and whether
 * the app runs. That Found is handed to clear(), which checks the folder and the running apps
 * again, then empties it and returns the size, or returns nothing and puts the reason in `why`.
 * The decision whether to clear unasked and the texts, in clearNow() and text(), are tested on
 * made-up Found values without touching the disk.
 */
#include "disk/AppCheckpoints.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ChildMounts.hpp"
#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/PathNames.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Mode = Config::TidyMode;

namespace {

// A failed ASSERT leaves this helper and not the test that called it: the test is marked as failed
// but goes on.
void run(const std::string& line) { ASSERT_EQ(sh(line), 0) << line; }
// lstat() looks at the name itself, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The rule is written with a macOS path, while the tests put the folder under ~/.config or
// ~/.local/share: look() has to try the Linux places for it.
const AppCheckpoints::Rule cursor{"cursor-checkpoints", "~/Library/Application Support/Cursor/checkpoints", "Cursor",
                                  true, "Cursor can no longer undo its older AI edits."};

// Every folder measures 1.5 GB, whatever lies in it. A clear() that returns 1.5 after removing
// files of a few bytes therefore reports the size from the look.
double measured(const std::string&) { return 1.5; }
// clear() takes the running apps as a function, not a list, so that it can ask at the moment of
// the clearing. look() takes the plain list.
std::vector<DrillRequest::App> nothingRuns() { return {}; }
std::vector<DrillRequest::App> cursorRuns() { return {{"Cursor", ""}}; }

std::vector<AppCheckpoints::Found> lookIn(const TempDir& home, std::vector<DrillRequest::App> running = {}) {
    return AppCheckpoints::look({cursor}, {}, running, home.path(), measured);
}

}  // namespace

TEST(AppCheckpoints, ClearedWhileTheAppIsClosedEntriesGoTheFolderStays) {
    TempDir home;
    home.write(".config/Cursor/checkpoints/a/b.txt", "x");
    // A dot file has to go too, though a plain wildcard in a shell would pass over it.
    home.write(".config/Cursor/checkpoints/.hidden", "x");
    auto found = lookIn(home);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, home / ".config/Cursor/checkpoints");
    EXPECT_FALSE(found[0].appRunning);
    EXPECT_EQ(found[0].folder(), (CheckpointFolder{"cursor-checkpoints", "Cursor", home / ".config/Cursor/checkpoints",
                                                   1.5, false, "Cursor can no longer undo its older AI edits."}));
    std::string why;
    EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path(), &why), 1.5) << why;
    EXPECT_TRUE(exists(home / ".config/Cursor/checkpoints"));
    // ls -A lists dot names as well, so an empty answer means that nothing is left in the folder.
    EXPECT_EQ(shOut("ls -A '" + home / ".config/Cursor/checkpoints" + "'"), "");
    // An empty folder clears nothing.
    EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path()), std::nullopt);
}

TEST(AppCheckpoints, RefusedWhileTheAppRunsWithTheAdviceText) {
    TempDir home;
    home.write(".local/share/Cursor/checkpoints/a", "x");
    auto found = lookIn(home, cursorRuns());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].appRunning);
    found[0].appRunning = false;  // it started since the look
    std::string why;
    // The Found now says that the app is closed, so the refusal can come only from asking
    // cursorRuns again.
    EXPECT_EQ(AppCheckpoints::clear(found[0], cursorRuns, home.path(), &why), std::nullopt);
    EXPECT_EQ(why,
              "Cursor's checkpoints of AI edits take 1.5 GB; they can be cleared once Cursor quits."
              " To have Tolvar do it on its own: config.json: care.appCheckpoints set to auto.");
    EXPECT_TRUE(exists(home / ".local/share/Cursor/checkpoints/a"));
}

TEST(AppCheckpoints, ALinkAWorkingCopyOrAFolderDirectlyInTheHomeIsRefusedAndNothingDeleted) {
    TempDir home;
    home.write("elsewhere/data/keep.txt", "mine");
    // look() still reports a folder that is a link; refusing it is up to clear(), which must leave
    // the files at the far end alone.
    run("mkdir -p '" + home / ".config/Cursor" + "' && ln -s '" + home / "elsewhere/data" + "' '" +
        home / ".config/Cursor/checkpoints" + "'");
    auto found = lookIn(home);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path()), std::nullopt);
    EXPECT_EQ(slurp(home / "elsewhere/data/keep.txt"), "mine");

    home.write("code/proj/checkpoints/work.txt", "mine");
    run("cd '" + home / "code/proj" + "' && git init -q .");
    // This Found is put together by hand, so clear() is tested without a look before it. The
    // folder lies inside a git repository, and that is enough for a refusal even with no app
    // named.
    AppCheckpoints::Found inRepo{AppCheckpoints::Rule{"r", "~/code/proj/checkpoints", std::nullopt, true, std::nullopt},
                                 home / "code/proj/checkpoints", 1, false};
    EXPECT_EQ(AppCheckpoints::clear(inRepo, nothingRuns, home.path()), std::nullopt);
    EXPECT_TRUE(exists(home / "code/proj/checkpoints/work.txt"));

    home.write("checkpoints/top.txt", "mine");
    AppCheckpoints::Found top{AppCheckpoints::Rule{"t", "~/checkpoints", std::nullopt, true, std::nullopt},
                              home / "checkpoints", 1, false};
    // The place is refused before the running apps are asked for: the function passed here fails
    // the test if it is called.
    EXPECT_EQ(AppCheckpoints::clear(
                  top,
                  []() -> std::vector<DrillRequest::App> {
                      ADD_FAILURE() << "asked";
                      return {};
                  },
                  home.path()),
              std::nullopt);
    EXPECT_TRUE(exists(home / "checkpoints/top.txt"));
}

TEST(AppCheckpoints, LookTakesOnlyCheckpointRulesWithoutWildcards) {
    TempDir home;
    home.write("a/cp/x", "");
    home.write("b/cp/x", "");
    home.write("file", "");
    // Four of these five drop out: the flag is not set, the flag is false, the path has a
    // wildcard, or the path is a file and not a folder. Only "b" is left.
    std::vector<AppCheckpoints::Rule> local{{"no", "~/a/cp", "A", std::nullopt, std::nullopt},
                                            {"off", "~/a/cp", "A", false, std::nullopt},
                                            {"star", "~/*/cp", "A", true, std::nullopt},
                                            {"file", "~/file", "A", true, std::nullopt},
                                            {"b", "~/b/cp", std::nullopt, true, std::nullopt}};
    // "b2" gives as a full path the same folder that "b" gives with ~. Both are found, so look()
    // doesn't merge rules that meet in one folder.
    std::vector<AppCheckpoints::Rule> pack{{"a", "~/a/cp", "A", true, std::nullopt},
                                           {"b2", home / "b/cp", std::nullopt, true, std::nullopt}};
    auto found = AppCheckpoints::look(local, pack, {{"B app", ""}}, home.path(), measured);
    // The local rules come first, then those of the pack: b, a, b2.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].rule.id, "b");
    // A rule without an app goes by the name of its folder, here "cp". The running "B app" doesn't
    // match that, so the folder doesn't count as in use.
    EXPECT_EQ(found[0].app(), "cp");
    EXPECT_FALSE(found[0].appRunning);
    EXPECT_EQ(found[1].rule.id, "a");
    EXPECT_EQ(found[2].path, home / "b/cp");
    // A bare ~ is given back as it stands and not turned into the home folder.
    EXPECT_EQ(AppCheckpoints::places("~", home.path()), std::vector<std::string>{"~"});
}

TEST(AppCheckpoints, ClearNowAndTexts) {
    // The path doesn't exist and doesn't need to: the functions below work from the values in the
    // Found alone.
    auto at = [](double gb, bool running = false) {
        return AppCheckpoints::Found{cursor, "/h/.config/Cursor/checkpoints", gb, running};
    };
    // A folder is cleared when its size reaches the third argument: 0.1 against 0.1 is enough. A
    // third argument of 0 doesn't let everything through, since 0.09 is still too small. A running
    // app or a mode other than auto stops even 9 GB.
    EXPECT_FALSE(AppCheckpoints::clearNow(at(0.09), Mode::auto_, 0, std::nullopt, 0));
    EXPECT_TRUE(AppCheckpoints::clearNow(at(0.1), Mode::auto_, 0.1, std::nullopt, 0));
    EXPECT_FALSE(AppCheckpoints::clearNow(at(9, true), Mode::auto_, 1, std::nullopt, 0));
    EXPECT_FALSE(AppCheckpoints::clearNow(at(9), Mode::alert, 1, std::nullopt, 0));
    // Below the third argument, here 5, the last two decide. With 1.0 and 2.0 a folder of 0.5 goes
    // and one of 0.4 stays. If the fourth is missing or the fifth is 0, the 0.5 stays as well.
    EXPECT_FALSE(AppCheckpoints::clearNow(at(0.4), Mode::auto_, 5, 1.0, 2.0));
    EXPECT_TRUE(AppCheckpoints::clearNow(at(0.5), Mode::auto_, 5, 1.0, 2.0));
    EXPECT_FALSE(AppCheckpoints::clearNow(at(0.5), Mode::auto_, 5, std::nullopt, 2.0));
    EXPECT_FALSE(AppCheckpoints::clearNow(at(0.5), Mode::auto_, 5, 1.0, 0));

    // Sizes are worded by their magnitude: 12 gives "12 GB", while 2 gives "2.0 GB". In auto mode
    // a second sentence comes only while the app runs, as otherwise there is nothing to wait for.
    EXPECT_EQ(AppCheckpoints::text(at(12), Mode::auto_), "Cursor's checkpoints of AI edits take 12 GB.");
    EXPECT_EQ(AppCheckpoints::text(at(2, true), Mode::auto_),
              "Cursor's checkpoints of AI edits take 2.0 GB. Tolvar clears them once Cursor quits.");
    // Off reads the same as alert: both end with how to switch the clearing on.
    EXPECT_EQ(AppCheckpoints::text(at(2), Mode::off), AppCheckpoints::text(at(2), Mode::alert));
    EXPECT_EQ(AppCheckpoints::text(at(2), Mode::alert),
              "Cursor's checkpoints of AI edits take 2.0 GB."
              " To have Tolvar do it on its own: config.json: care.appCheckpoints set to auto.");
}

TEST(AppCheckpoints, TheReportRecordNeedsEveryKeyButCost) {
    // The cost is left empty on purpose: its key must be missing from the JSON, and decoding must
    // still give an equal record.
    CheckpointFolder f{"id", "App", "/p", 1.25, true, std::nullopt};
    auto text = encode(f);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("cost"), std::string::npos);
    EXPECT_EQ(decode<CheckpointFolder>(*text), f);
    auto j = parseJSON(*text);
    // Any other key is required. Without appRunning the record is rejected as a whole, not read
    // with a default value.
    j->erase("appRunning");
    EXPECT_FALSE(decodeJSON<CheckpointFolder>(*j));
}

// A checkpoint folder reached through a link anywhere in its path is never cleared, so a
// ~/.config (or ~/.config/Cursor) that lives in a dotfiles working copy keeps its tracked files.
TEST(AppCheckpoints, AFolderLinkedIntoAWorkingCopyKeepsItsTrackedFiles) {
    // The link stands at two heights above the checkpoint folder, which is a plain folder itself
    // in both cases. A check of the last path component alone would miss them.
    struct Case {
        const char* linked;  // relative to the home folder
        const char* target;  // relative to the home folder
    };
    for (const Case& c : {Case{".config", "dotfiles/config"}, Case{".config/Cursor", "dotfiles/config/Cursor"}}) {
        SCOPED_TRACE(c.linked);
        TempDir home;
        for (const char* f : {"a.json", "b.json", "c.json"})
            home.write(std::string("dotfiles/config/Cursor/checkpoints/") + f, "tracked");
        // The files are committed so that git status can show a deletion later. Name and email are
        // given on the command line because the machine may have none configured.
        run("cd '" + home / "dotfiles" + "' && git init -q . && git add -A && git -c user.name=t -c user.email=t@t " +
            "commit -qm dotfiles");
        // Only the parent is made beforehand. If the linked name existed as a folder, ln would put
        // the link inside it.
        run("mkdir -p '" + parentFolder(home / c.linked) + "' && ln -s '" + home / c.target + "' '" + home / c.linked +
            "'");
        auto found = lookIn(home);
        ASSERT_EQ(found.size(), 1u);
        std::string why;
        EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path(), &why), std::nullopt);
        EXPECT_NE(why.find("is a link, and Tolvar never deletes through one"), std::string::npos) << why;
        // Empty output means that no tracked file is gone or changed and that nothing new was left
        // behind.
        EXPECT_EQ(shOut("cd '" + home / "dotfiles" + "' && git status --porcelain"), "");
        for (const char* f : {"a.json", "b.json", "c.json"})
            EXPECT_TRUE(exists(home / (std::string("dotfiles/config/Cursor/checkpoints/") + f))) << f;
    }
}

// A checkpoint folder that is itself a mount point keeps its files; a mount inside one is kept
// with everything under it and named, while the rest is cleared.
TEST(AppCheckpoints, AMountAtTheFolderKeepsItsFilesAndOneInsideIsNamed) {
    TempDir home;
    home.write(".config/Cursor/checkpoints/old.bin", "x");
    // The .keep file is there to create the folder disk, which the second half needs as a mount
    // point.
    home.write(".config/Cursor/checkpoints/disk/.keep", "");
    const std::string folder = home / ".config/Cursor/checkpoints";
    // The checks run in a child with mounts of its own, so the mounts don't reach the rest of the
    // system. Failures inside come back as the status.
    const int status = inPrivateMounts([&] {
        // At the folder itself.
        ASSERT_TRUE(childTmpfs(folder));
        run("echo theirs > '" + folder + "/a.txt'");
        auto found = lookIn(home);
        ASSERT_EQ(found.size(), 1u);
        std::string why;
        EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path(), &why), std::nullopt);
        EXPECT_NE(why.find("is where another file system is mounted"), std::string::npos) << why;
        EXPECT_TRUE(exists(folder + "/a.txt"));
        // The tmpfs covered old.bin and disk. Taking it off brings them back for the second half.
        ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);

        // Inside it.
        ASSERT_TRUE(childTmpfs(folder + "/disk"));
        run("echo theirs > '" + folder + "/disk/b.txt'");
        found = lookIn(home);
        ASSERT_EQ(found.size(), 1u);
        std::vector<std::string> kept;
        // The full 1.5 is returned although disk stays: the size is the one from the look, and
        // what was kept is told through `kept`.
        EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path(), &why, &kept), 1.5) << why;
        EXPECT_FALSE(exists(folder + "/old.bin"));
        EXPECT_TRUE(exists(folder + "/disk/b.txt"));
        EXPECT_EQ(kept, std::vector<std::string>{folder + "/disk"});
    });
    // This status has to be tested before the comparison with 0, or a machine that doesn't allow
    // private mounts would count as a failure.
    if (status == noPrivateMounts) GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << "the checks in the child failed (see above)";
}

// The folder is cleared only while it is the one the look found, with nothing in it newer.
TEST(AppCheckpoints, AFolderSwappedOrWrittenToSinceTheLookIsNotCleared) {
    TempDir home;
    home.write(".config/Cursor/checkpoints/old.bin", "x");
    const std::string folder = home / ".config/Cursor/checkpoints";
    auto found = lookIn(home);
    ASSERT_EQ(found.size(), 1u);
    // The path stays the same but leads to another folder now, so comparing paths would not notice
    // the swap. Both the new folder and the one moved aside must keep their files.
    run("mv '" + folder + "' '" + folder + ".was' && mkdir '" + folder + "' && echo mine > '" + folder + "/work.txt'");
    std::string why;
    EXPECT_EQ(AppCheckpoints::clear(found[0], nothingRuns, home.path(), &why), std::nullopt);
    EXPECT_NE(why.find("changed since Tolvar looked at it"), std::string::npos) << why;
    EXPECT_TRUE(exists(folder + "/work.txt"));
    EXPECT_TRUE(exists(folder + ".was/old.bin"));
}
