/*
 * Checks small helpers with fixed values and real files: the wording of sizes, a log that keeps
 * one older generation, path expansion and the locations under the home folder. The tests that
 * create or clear folders set up a temporary home first, because the locations follow one home for
 * the whole process. Modes and file times are set by hand before the call under test, so the
 * results depend neither on the umask nor on how fast the test runs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"

using namespace tolvar;
using tolvar::test::TempDir;

TEST(GbWords, OneDecimalBelowTenNoneFromTen) {
    // The number of decimals is chosen before rounding: 9.96 is below ten, so it keeps one and
    // reads "10.0 GB", while 10 reads "10 GB". A negative size reads as zero, and NaN takes the
    // form without decimals.
    struct {
        double gb;
        const char* words;
    } cases[] = {{0, "0.0 GB"},  {9.94, "9.9 GB"},  {9.96, "10.0 GB"}, {10, "10 GB"},
                 {-3, "0.0 GB"}, {123.4, "123 GB"}, {NAN, "0 GB"}};
    for (auto c : cases) EXPECT_EQ(gbWords(c.gb), c.words) << c.gb;
}

TEST(AppendLine, CreatesAppendsAndRotatesOnlyAboveTheCap) {
    TempDir dir;
    std::string log = dir / "events.log";
    ASSERT_TRUE(appendLine("x", log, 10));
    EXPECT_EQ(*readFile(log), "x\n");
    ASSERT_TRUE(appendLine("y\n", log, 10));
    EXPECT_EQ(*readFile(log), "x\ny\n\n") << "no second line break is avoided";

    // The size before the append is what counts: 10 is not above the cap of 10, so "z" and its
    // line break make 12. The next call finds 12 and moves the file away first.
    dir.write("events.log", std::string(10, 'a'));
    ASSERT_TRUE(appendLine("z", log, 10));
    EXPECT_EQ(readFile(log)->size(), 12u) << "a file exactly at the cap is appended to";
    EXPECT_FALSE(fileExists(log + ".1"));

    dir.write("events.log.1", "older");
    ASSERT_TRUE(appendLine("new", log, 10));
    EXPECT_EQ(*readFile(log), "new\n") << "the line that triggered the move starts the new file";
    EXPECT_EQ(readFile(log + ".1")->size(), 12u) << "the older generation is replaced";

    // A missing parent folder is not created. The line is lost, and the outcome has to name the
    // path.
    Outcome nowhere = appendLine("lost", dir / "no/such/folder/events.log", 10);
    EXPECT_FALSE(nowhere);
    EXPECT_NE(nowhere.why().find("no/such/folder/events.log"), std::string::npos) << nowhere.why();
}

TEST(Expand, TildeBecomesTheHomeFolder) {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    EXPECT_EQ(expand("~/Projects"), std::string(home) + "/Projects");
    EXPECT_EQ(expand("~"), std::string(home));
    EXPECT_EQ(expand("/tmp/x"), "/tmp/x");
    // A relative path is completed from the current folder, not from the home folder.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(expand("rel"), std::string(cwd) + "/rel");
}

TEST(PathsTest, HomeFollowsTheEnvironmentUnchanged) {
    // nullptr means not set, which differs from an empty text. The first argument wins whatever it
    // says; without it the third counts, but only as an absolute path, so "relative" falls back to
    // .config under the second.
    EXPECT_EQ(Paths::homeFor("rel/home", "/home/u", nullptr), "rel/home") << "relative stays relative";
    EXPECT_EQ(Paths::homeFor("", "/home/u", nullptr), "") << "set but empty still counts";
    EXPECT_EQ(Paths::homeFor("~/x", "/home/u", nullptr), "~/x") << "no tilde expansion";
    EXPECT_EQ(Paths::homeFor(nullptr, "/home/u", nullptr), "/home/u/.config/Tolvar");
    EXPECT_EQ(Paths::homeFor(nullptr, "/home/u", "/xdg"), "/xdg/Tolvar");
    EXPECT_EQ(Paths::homeFor(nullptr, "/home/u", "relative"), "/home/u/.config/Tolvar");
}

TEST(PathsTest, EveryLocationLiesUnderTheHomeAndEnsureMakesPrivateFolders) {
    // Every folder here is made by ensure, the parents of the home folder included.
    tolvar::test::TempHome home;
    std::string base = home.path() + "/deeper/still";
    Paths::overrideHomeForTesting(base);
    // rfind from position 0 can match only at the start, so a result of 0 means that the location
    // begins with the base and a slash.
    for (const std::string& p : {Paths::config(), Paths::status(), Paths::watching(), Paths::pausedUntil(),
                                 Paths::tidySoon(), Paths::activeDays(), Paths::notices(), Paths::commands(),
                                 Paths::logs(), Paths::events(), Paths::metrics(), Paths::serviceLog("web")})
        EXPECT_EQ(p.rfind(base + "/", 0), 0u) << p;
    EXPECT_EQ(Paths::serviceLog("web"), base + "/logs/service-web.log");
    EXPECT_EQ(Paths::connections("app", "/elsewhere"), "/elsewhere/logs/connections-app.json");
    EXPECT_FALSE(fileExists(Paths::config())) << "asking for a location creates nothing";

    // The second call meets the folders of the first and must neither fail nor change their modes.
    Paths::ensure();
    Paths::ensure();
    for (const std::string& folder : {base, Paths::logs(), Paths::commands()}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST(PathsTest, EnsureLeavesTheModeOfAnExistingFolderTheUserNamed) {
    // The user's own home or "." as TOLVAR_HOME: other people may have reasons to enter it.
    tolvar::test::TempHome home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    home.write("logs/old.log", "x");
    ASSERT_EQ(::chmod((home / "logs").c_str(), 0750), 0);
    Paths::ensure();
    // Gives 0 for a path that cannot be read, which equals none of the modes expected below.
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    EXPECT_EQ(modeOf(home.path()), 0755u);
    EXPECT_EQ(modeOf(Paths::logs()), 0750u);
    EXPECT_EQ(modeOf(Paths::commands()), 0700u) << "made here, so private";
}

TEST(PathsTest, InterruptedWritesAreClearedFromTheFoldersTheHelperWritesThroughOnly) {
    tolvar::test::TempHome home;
    Paths::ensure();
    std::string prefix(atomicTempPrefix);
    for (const char* folder : {"", "logs/", "commands/", "worktree-removals/", "rules/", "archive/"})
        home.write(folder + prefix + "a1b2c3", "half");
    home.write("config.json", "{}");
    home.write("commands/.sending-abc123", "a sender's");
    // Written after the start: a writer of this start may be at it.
    const std::string fresh = home.write("worktree-removals/" + prefix + "d4e5f6", "under way");
    // Taken after the leftovers are written, so that they count as older than the start.
    const FileTime start = preciseClockNow();
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second moves the
    // modification time five seconds past the start, so the file is newer without any waiting.
    const timespec later[2] = {{0, UTIME_OMIT}, {start.seconds + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), later, 0), 0);
    // Seven files carry the prefix: the one in archive stays because of its folder and the fresh
    // one because of its time, which leaves five.
    EXPECT_EQ(Paths::clearInterruptedWrites(start), 5);
    EXPECT_TRUE(fileExists(fresh));
    for (const char* folder : {"", "logs/", "commands/", "worktree-removals/", "rules/"})
        EXPECT_FALSE(fileExists(home / (folder + prefix + "a1b2c3"))) << folder;
    EXPECT_TRUE(fileExists(home / ("archive/" + prefix + "a1b2c3"))) << "not a folder the helper writes through";
    EXPECT_TRUE(fileExists(home / "config.json"));
    EXPECT_TRUE(fileExists(home / "commands/.sending-abc123")) << "the spool's own rule handles those";
}
