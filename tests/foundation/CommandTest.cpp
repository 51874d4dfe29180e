/*
 * Checks requests that are left as files in a spool folder, where the file name holds the verb and
 * its argument and the content says who asked. A Command turns itself into a name and send writes
 * the file; take later empties the folder and hands back each request whose name parses, with its
 * requester. Parsing is strict because names in the folder may come from anywhere. The tests go
 * from names alone to the folder on disk, with its ownership, modes, pipes and links, and end with
 * the text that describes the asking process.
 */
#include "foundation/Command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

using namespace tolvar;
using tolvar::test::TempDir;
using tolvar::test::TempHome;
using Kind = Command::Kind;

namespace {

// A folder that is missing or cannot be opened gives an empty list, not an exception, so an empty
// result does not prove that the folder exists.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    return names;
}

// The count is of pieces, not bytes: 133 euro signs make 399 bytes.
std::string repeated(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// One example of every request, for the round trip and for coverage of every kind.
std::vector<Command> everyRequest() {
    // Several values sit on the limits that parse enforces, such as the largest 32-bit process id,
    // the largest 64-bit window number, 1440 minutes and 3650 days, so the round trip covers those
    // edges too.
    std::vector<Command> all = {
        Command::restart("db.main"),
        Command::stop("web"),
        Command::start("api-2"),
        Command::calm(412),
        Command::uncalm(2),
        Command::archive("3f2a-c1"),
        Command::restore("abc"),
        Command::keep("session_1"),
        Command::unkeep("x"),
        Command::shutDown(DeviceKind::iosSimulator),
        Command::shutDown(DeviceKind::androidEmulator),
        Command::showWindow(412, 18446744073709551615ULL),
        Command::stopSession(2147483647),
        Command::stopLeftover(77),
        Command::installers(InstallerAction::trash),
        Command::installers(InstallerAction::trashNamed),
        Command::installers(InstallerAction::eject),
        Command::stopWork({12, 34, 56}),
        Command::stopAIServer(901),
        Command::deleteSimulator("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
        Command::deleteDeviceSupport("16.4 (20E247), arm64e"),
        Command::deleteGrowth("0123456789abcdef"),
        Command::clearCheckpoints("com-app_1"),
        Command::forceStop(5000),
        Command::offWatch({"web", "api"}, false),
        Command::offWatch({"db"}, true),
        Command::pause(1440),
        Command::keepRunning("leftover:4242"),
        Command::stopNow("device:iosSimulator"),
        Command::keepFor(0, "worktree:x"),
        Command::keepFor(3650, "session:abc.def-1"),
        Command::keepAllSoon(7),
        Command::away(365),
    };
    // These kinds take no argument, so their file name is the bare verb.
    for (Kind k : {Kind::clean, Kind::coolNow, Kind::freeNow, Kind::askAccess, Kind::refresh, Kind::dockerClear,
                   Kind::measureDisk, Kind::clearWorktreeBuilds, Kind::removeWorktrees, Kind::dockerStart, Kind::resume,
                   Kind::back, Kind::claudeKeepLonger})
        all.push_back(Command::plain(k));
    return all;
}

}  // namespace

// The accepted forms are wider than what fileName writes. Extra dots before or after a bare verb
// are ignored, and numbers may have a plus sign or leading zeros. Only the dot after the verb
// separates, so "restart..x" has the argument ".x"; keepfor splits once more, after the days.
TEST(CommandParse, AcceptsEveryFormAsWritten) {
    struct Case {
        std::string name;
        Command expected;
    } cases[] = {
        {"restart.db.main", Command::restart("db.main")},
        {"stop.web", Command::stop("web")},
        {"start.web", Command::start("web")},
        {"calm.412", Command::calm(412)},
        {"uncalm.+42", Command::uncalm(42)},
        {"calm.2", Command::calm(2)},
        {"calm.2147483647", Command::calm(2147483647)},
        {"archive.abc-1", Command::archive("abc-1")},
        {"restore.a.b", Command::restore("a.b")},
        {"keep.x", Command::keep("x")},
        {"unkeep.x", Command::unkeep("x")},
        {"shutdown.iosSimulator", Command::shutDown(DeviceKind::iosSimulator)},
        {"shutdown.androidEmulator", Command::shutDown(DeviceKind::androidEmulator)},
        {"showwindow.412-9001", Command::showWindow(412, 9001)},
        {"showwindow.412-18446744073709551615", Command::showWindow(412, 18446744073709551615ULL)},
        {"stopsession.77", Command::stopSession(77)},
        {"stopleftover.78", Command::stopLeftover(78)},
        {"stopaiserver.79", Command::stopAIServer(79)},
        {"forcestop.80", Command::forceStop(80)},
        {"installers.trash", Command::installers(InstallerAction::trash)},
        {"installers.trashnamed", Command::installers(InstallerAction::trashNamed)},
        {"installers.eject", Command::installers(InstallerAction::eject)},
        {"stopwork.12-x-34", Command::stopWork({12, 34})},
        {"stopwork.12--34-", Command::stopWork({12, 34})},
        {"stopwork.1-0-12", Command::stopWork({12})},
        {"deletesimulator.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
         Command::deleteSimulator("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")},
        {"deletesimulator.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
         Command::deleteSimulator("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")},
        {"deletedevicesupport.16.4 (20E247), arm64e", Command::deleteDeviceSupport("16.4 (20E247), arm64e")},
        {"deletegrowth.0123456789abcdef", Command::deleteGrowth("0123456789abcdef")},
        {"deletegrowth.A", Command::deleteGrowth("A")},
        {"clearcheckpoints.com-app_1", Command::clearCheckpoints("com-app_1")},
        {"clearcheckpoints.日本語", Command::clearCheckpoints("日本語")},
        {"clearcheckpoints." + repeated("a", 64), Command::clearCheckpoints(repeated("a", 64))},
        {"offwatch.web,,api", Command::offWatch({"web", "api"}, false)},
        {"offwatchstop.web", Command::offWatch({"web"}, true)},
        {"offwatch.a/b,c", Command::offWatch({"c"}, false)},
        {"pause.1", Command::pause(1)},
        {"pause.1440", Command::pause(1440)},
        {"pause.+5", Command::pause(5)},
        {"pause.0005", Command::pause(5)},
        {"keeprunning.leftover:4242", Command::keepRunning("leftover:4242")},
        {"stopnow.device:iosSimulator", Command::stopNow("device:iosSimulator")},
        {"keepfor.3.session:abc-1", Command::keepFor(3, "session:abc-1")},
        {"keepfor.0.worktree:x", Command::keepFor(0, "worktree:x")},
        {"keepfor.3650.session:a.b", Command::keepFor(3650, "session:a.b")},
        {"keepallsoon.1", Command::keepAllSoon(1)},
        {"keepallsoon.3650", Command::keepAllSoon(3650)},
        {"away.1", Command::away(1)},
        {"away.365", Command::away(365)},
        {"clean", Command::plain(Kind::clean)},
        {"..clean", Command::plain(Kind::clean)},
        {"clean.", Command::plain(Kind::clean)},
        {"claudekeeplonger", Command::plain(Kind::claudeKeepLonger)},
        {"restart..x", Command::restart(".x")},
    };
    // Lists are filtered, not refused, as long as one good entry is left: "stopwork.1-0-12" drops
    // 1 and 0 and keeps 12, and "offwatch.a/b,c" keeps only c.
    for (const auto& c : cases) {
        auto parsed = Command::parse(c.name);
        // This has to be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(*parsed, c.expected) << c.name;
    }
}

// A name that is refused gives no command at all, with no nearest match and no clamping. Pause
// shows the difference: AutoPause::until cuts 5000 minutes to a day, while "pause.1441" is turned
// down here.
TEST(CommandParse, RefusesEverythingElse) {
    // Many entries sit one step past an accepted one: 2147483648 for a process id, 17 hexadecimal
    // digits, 65 characters for a checkpoint name, 3651 days. Verbs and fixed arguments must match
    // in case. A list left with no usable entry, such as "stopwork.1-0", is refused as a whole,
    // and showwindow needs exactly two valid numbers.
    const std::string refused[] = {
        "",
        ".",
        "...",
        "bogus",
        "bogus.x",
        "Clean",
        "clean.x",
        "CLEAN",
        "refresh.now",
        "stop.",
        "stop",
        "restart",
        // process ids: never 0, 1 or negative (they reach every process or a group), 32 bits, digits only
        "calm.0",
        "calm.1",
        "calm.-1",
        "calm.-5",
        "calm.+",
        "calm.-",
        "calm.abc",
        "calm.12a",
        "calm. 5",
        "calm.1.5",
        "calm.2147483648",
        "forcestop.1",
        "stopsession.0",
        "stopleftover.-1",
        "stopaiserver.1",
        "uncalm.0x10",
        "showwindow.412",
        "showwindow.412-9001-7",
        "showwindow.1-5",
        "showwindow.0-5",
        "showwindow.412--9001",
        "showwindow.-412-9001",
        "showwindow.412-x",
        "showwindow.412-18446744073709551616",
        "showwindow.412--1",
        "shutdown.iossimulator",
        "shutdown.ios",
        "shutdown.IosSimulator",
        "installers.Trash",
        "installers.trashNamed",
        "installers.eject ",
        "stopwork.x",
        "stopwork.-",
        "stopwork.1-0",
        "stopwork.0--1",
        "deletesimulator.not-a-uuid",
        "deletesimulator.0F1E2D3C4B5A69788796A5B4C3D2E1F0",
        "deletesimulator.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F",
        "deletesimulator.GF1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
        // arguments that end up in paths
        "deletedevicesupport.a/b",
        "deletedevicesupport..",
        "deletedevicesupport...",
        "deletedevicesupport.a..b",
        "deletedevicesupport.a\tb",
        "deletedevicesupport.a\nb",
        "deletedevicesupport.a\x7f",
        "archive.a/b",
        "archive.a..b",
        "archive..",
        "restore.x\x01",
        "keep.../x",
        "unkeep.a\x1b[31m",
        "archive.\xc2\x85",
        "deletegrowth." + repeated("a", 17),
        "deletegrowth.xyz",
        "deletegrowth.-1",
        "deletegrowth.a/b",
        "clearcheckpoints." + repeated("a", 65),
        "clearcheckpoints.a.b",
        "clearcheckpoints.a b",
        "clearcheckpoints.a/b",
        "offwatch.a/b",
        "offwatch.,,",
        "offwatchstop.,",
        "pause.0",
        "pause.1441",
        "pause.-5",
        "pause.5m",
        "pause.99999999999999999999",
        "keeprunning.a b",
        "keeprunning.a/b",
        "keeprunning.a.b",
        "keeprunning." + repeated("k", 65),
        "stopnow.x y",
        "keepfor.3651.session:a",
        "keepfor.3.session:a/b",
        "keepfor.3.session:a..b",
        "keepfor.3.notes:a",
        "keepfor.3",
        "keepfor.3.",
        "keepfor.-1.session:a",
        "keepfor.x.session:a",
        "keepfor.3.session:a b",
        "keepfor.3.session:" + repeated("a", 200),
        "keepallsoon.0",
        "keepallsoon.3651",
        "away.0",
        "away.366",
        // not UTF-8
        "restart.\xff",
        "clean\xff",
    };
    // The name is added to the message because the loop would otherwise not show which entry
    // failed.
    for (const auto& name : refused) EXPECT_FALSE(Command::parse(name).has_value()) << name;
}

TEST(CommandParse, FileNameOfEveryRequestParsesBack) {
    auto all = everyRequest();
    // Collects the kinds met in the round trip, so that the loop below can show that none was left
    // out.
    std::set<Kind> seen;
    for (const auto& c : all) {
        seen.insert(c.kind);
        // This direction must lose nothing: send stores a request only as its file name, so a
        // field missing from the name would be gone when it is taken.
        auto parsed = Command::parse(c.fileName());
        ASSERT_TRUE(parsed.has_value()) << c.fileName();
        EXPECT_EQ(*parsed, c) << c.fileName();
    }
    // The loop assumes that the kinds are numbered from 0 without gaps and that claudeKeepLonger
    // is the last. A kind added after it goes unchecked until this bound is moved.
    for (int k = 0; k <= static_cast<int>(Kind::claudeKeepLonger); ++k)
        EXPECT_TRUE(seen.contains(static_cast<Kind>(k))) << "no example of kind " << k;
}

TEST(CommandParse, FileNamesAreTheVerbAndItsArgument) {
    EXPECT_EQ(Command::keepFor(3, "session:abc-1").fileName(), "keepfor.3.session:abc-1");
    EXPECT_EQ(Command::showWindow(412, 9001).fileName(), "showwindow.412-9001");
    // Each list has its own separator: process ids are joined with hyphens, names with commas. The
    // flag of offWatch goes into the verb, not the argument.
    EXPECT_EQ(Command::stopWork({12, 34}).fileName(), "stopwork.12-34");
    EXPECT_EQ(Command::offWatch({"web", "api"}, true).fileName(), "offwatchstop.web,api");
    EXPECT_EQ(Command::offWatch({"web"}, false).fileName(), "offwatch.web");
    EXPECT_EQ(Command::shutDown(DeviceKind::androidEmulator).fileName(), "shutdown.androidEmulator");
    EXPECT_EQ(Command::installers(InstallerAction::trashNamed).fileName(), "installers.trashnamed");
    // Building a name checks nothing. This one is written out as it stands, and parse is what
    // refuses it.
    EXPECT_EQ(Command::calm(-5).fileName(), "calm.-5");
    EXPECT_EQ(Command::plain(Kind::coolNow).fileName(), "coolnow");
}

TEST(CommandParse, KeepIdsAndHeadsUpKeys) {
    EXPECT_TRUE(Command::validKeepId("session:abc-1"));
    EXPECT_TRUE(Command::validKeepId("worktree:feature_x.2"));
    EXPECT_TRUE(Command::validKeepId("session:日本"));
    // The prefix "session:" has 8 characters, so 192 more reach the limit of 200 exactly and 193
    // go over it.
    EXPECT_TRUE(Command::validKeepId("session:" + repeated("a", 192)));
    EXPECT_FALSE(Command::validKeepId("session:" + repeated("a", 193)));
    // The prefix must be a known one; a well-formed id of some other sort is not enough.
    EXPECT_FALSE(Command::validKeepId("notes:a"));
    EXPECT_FALSE(Command::validKeepId("session:a/b"));
    EXPECT_FALSE(Command::validKeepId("session:a..b"));
    EXPECT_FALSE(Command::validKeepId("session:a\x01"));
    EXPECT_FALSE(Command::validKeepId("session:a b"));
}

TEST(InstallerActionText, ExactLowerCaseRawValues) {
    EXPECT_EQ(installerAction("trash"), InstallerAction::trash);
    EXPECT_EQ(installerAction("trashnamed"), InstallerAction::trashNamed);
    EXPECT_EQ(installerAction("eject"), InstallerAction::eject);
    EXPECT_FALSE(installerAction("trashNamed"));
    EXPECT_FALSE(installerAction("Eject"));
    EXPECT_FALSE(installerAction(""));
    // The written value differs from the enumerator's own spelling, so code that builds a name has
    // to go through rawValue.
    EXPECT_EQ(rawValue(InstallerAction::trashNamed), "trashnamed");
}

// ---- the spool on disk ----------------------------------------------------------------------------

TEST(CommandSpool, SendThenTakeCarriesRequestAndRequester) {
    TempHome home;
    // The folder does not exist yet, so send has to create it. A line break in the requester
    // becomes a space and blanks at the ends go, which leaves one line: "a\nb  " is stored as "a
    // b".
    Command::stopWork({12, 34}).send("a\nb  ");
    Command::plain(Kind::clean).send("\t`tolvar` in a terminal\t");
    EXPECT_EQ(*readFile(Paths::commands() + "/stopwork.12-34"), "a b");

    struct stat st {};
    ASSERT_EQ(::stat(Paths::commands().c_str(), &st), 0);
    // Nobody else may enter the folder or read a request. The folder's mode matters beyond
    // privacy, because take accepts nothing from one that is open to others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((Paths::commands() + "/clean").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto taken = Command::take();
    ASSERT_EQ(taken.size(), 2u);
    std::set<std::string> seen;
    // A directory is listed in no particular order, so each entry is recognised by its command,
    // not its position.
    for (const auto& t : taken) {
        if (t.command == Command::stopWork({12, 34})) {
            EXPECT_EQ(t.requester, "a b");
        } else {
            EXPECT_EQ(t.command, Command::plain(Kind::clean));
            EXPECT_EQ(t.requester, "`tolvar` in a terminal");
        }
        seen.insert(t.command.fileName());
    }
    EXPECT_EQ(seen.size(), 2u);
    // Taking a request also removes its file; otherwise the next take would return it again.
    EXPECT_TRUE(namesIn(Paths::commands()).empty());
}

TEST(CommandSpool, SecondSendOfTheSameRequestReplacesTheFirst) {
    TempHome home;
    Command::pause(30).send("first");
    // The file name is the request's identity, so equal requests share one file and the later
    // requester wins. A pause of another length would have another name and stand beside it.
    Command::pause(30).send("second");
    auto taken = Command::take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].requester, "second");
}

TEST(CommandSpool, ArgumentWithASlashCreatesNothing) {
    TempHome home;
    Command::restart("a/b").send("x");
    // Joined to the folder's path, this argument would lead out of it, to "escape" in the home
    // folder. That is why the place outside is checked as well.
    Command::restart("../escape").send("x");
    EXPECT_TRUE(namesIn(Paths::commands()).empty());
    EXPECT_FALSE(fileExists(home.path() + "/escape"));
}

TEST(CommandSpool, BogusNamesAreDeletedAndDropped) {
    TempHome home;
    Paths::ensure();
    TempDir outside;
    // An unknown verb, a process id that is not allowed and a wrong capital. All three are deleted
    // along with the good request, so a bad name does not stay to be looked at on each take.
    home.write("commands/nonsense.please", "someone");
    home.write("commands/calm.1", "someone");
    home.write("commands/Clean", "");
    home.write("commands/refresh", "me");
    auto taken = Command::take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].command, Command::plain(Kind::refresh));
    EXPECT_EQ(taken[0].requester, "me");
    EXPECT_TRUE(namesIn(Paths::commands()).empty());
}

TEST(CommandSpool, EmptyContentHasNoRequester) {
    TempHome home;
    Paths::ensure();
    home.write("commands/coolnow", "");
    // Blank content trims down to nothing and has to come back as no requester, the same as an
    // empty file, not as an empty string.
    home.write("commands/freenow", " \t\n ");
    auto taken = Command::take();
    ASSERT_EQ(taken.size(), 2u);
    for (const auto& t : taken) EXPECT_FALSE(t.requester.has_value()) << t.command.fileName();
}

TEST(CommandSpool, OnlyTheFirst400BytesCountThenTheFirst160Characters) {
    TempHome home;
    Paths::ensure();
    // 333 euro signs (3 bytes each) and one more byte: 1,000 bytes. The first 400 bytes are 133
    // whole signs and the first byte of the next, which reads as a replacement character.
    home.write("commands/freenow", repeated("€", 333) + "x");
    // Here the character limit is the one that bites: 400 bytes are read and 160 kept. The euro
    // signs come to only 134 characters, so for them the byte limit alone decides.
    home.write("commands/coolnow", std::string(1000, 'x'));
    auto taken = Command::take();
    ASSERT_EQ(taken.size(), 2u);
    for (const auto& t : taken) {
        ASSERT_TRUE(t.requester.has_value());
        if (t.command.kind == Kind::freeNow) {
            EXPECT_EQ(*t.requester, repeated("€", 133) + "\xEF\xBF\xBD");
        } else {
            EXPECT_EQ(*t.requester, std::string(160, 'x'));
        }
    }
}

TEST(CommandSpool, SendCutsTheRequesterAt160Characters) {
    TempHome home;
    // "e" with a combining accent is one character of two code points.
    std::string accented = "e\xCC\x81";
    // Each piece takes 3 bytes, so 160 of them are 480 bytes. Counting code points would keep only
    // 80 pieces, and a cut between the two code points would strip the last accent.
    Command::plain(Kind::refresh).send(repeated(accented, 200));
    EXPECT_EQ(*readFile(Paths::commands() + "/refresh"), repeated(accented, 160));
}

TEST(CommandSpool, PipesAndLinksNeitherBlockNorAreFollowed) {
    TempHome home;
    Paths::ensure();
    TempDir outside;
    std::string secret = outside.write("secret", "do not read or remove");
    std::string outsidePipe = outside / "pipe";
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does so here.
    ASSERT_EQ(::mkfifo(outsidePipe.c_str(), 0600), 0);

    std::string commands = Paths::commands();
    // The three planted names are valid requests, so only the type of the file can rule them out.
    // The last is a link that leads to a pipe, which tests both dangers at once.
    ASSERT_EQ(::mkfifo((commands + "/clean").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (commands + "/refresh").c_str()), 0);
    ASSERT_EQ(::symlink(outsidePipe.c_str(), (commands + "/coolnow").c_str()), 0);
    home.write("commands/freenow", "real");

    ::alarm(30);  // a blocking open would hang here; the alarm ends the test program instead
    auto taken = Command::take();
    ::alarm(0);

    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].command, Command::plain(Kind::freeNow));
    EXPECT_EQ(taken[0].requester, "real");
    // What goes is the entry in the folder, meaning the pipe or the link itself. The targets
    // outside must keep their content and their place.
    EXPECT_TRUE(namesIn(commands).empty());
    EXPECT_EQ(*readFile(secret), "do not read or remove");
    EXPECT_TRUE(fileExists(outsidePipe));
}

TEST(CommandSpool, OtherUsersFilesAreDropped) {
    // Only root can give a file away, and the macro leaves the test at once, so nothing below runs
    // for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempHome home;
    Paths::ensure();
    // The name is a valid request, so the owner is the only reason left to drop it. The file is
    // still deleted, not left behind.
    std::string planted = home.write("commands/dockerclear", "someone else");
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    home.write("commands/refresh", "me");
    auto taken = Command::take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].command, Command::plain(Kind::refresh));
    EXPECT_TRUE(namesIn(Paths::commands()).empty());
}

TEST(CommandSpool, AFolderThatIsALinkIsNotDrained) {
    TempDir home;
    TempDir elsewhere;
    elsewhere.write("clean", "");
    // The link leads to a folder with a request that would otherwise be good, so the link alone
    // must stop take. The path is passed in directly here, with no temporary home behind it.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (home / "commands").c_str()), 0);
    EXPECT_TRUE(Command::take(home / "commands").empty());
    EXPECT_TRUE(fileExists(elsewhere / "clean"));
}

// In each case the folder holds a valid request, so only the folder's own mode or owner can make
// take return nothing.
TEST(CommandSpool, AFolderOpenToOthersOrNotOursIsNeitherDrainedNorMadePrivate) {
    struct Case {
        const char* what;
        unsigned mode;
        bool givenAway;
    } cases[] = {{"open to others", 0777, false}, {"readable by others", 0755, false}, {"not ours", 0700, true}};
    for (const auto& c : cases) {
        // A skip macro here would leave the whole test, not just this case.
        if (c.givenAway && ::geteuid() != 0) continue;  // needs root to give a folder away
        // A new home for each case, since the changed mode or owner stays with the folder.
        TempHome home;
        Paths::ensure();
        std::string planted = home.write("commands/clean", "someone");
        // This comes after the file is planted, so that a good request is already waiting when the
        // folder stops being acceptable.
        ASSERT_EQ(::chmod(Paths::commands().c_str(), c.mode), 0);
        if (c.givenAway) {
            ASSERT_EQ(::chown(Paths::commands().c_str(), 65534, 65534), 0);
        }
        // Tightening the mode now would not help: files put in while the folder was open would
        // still be there and would then be accepted.
        Paths::ensure();  // leaves it as it is: taking nothing from it is the answer
        // The outcome reads as false when the folder is not usable and then has to carry a reason
        // in words.
        Outcome usable = Command::checkSpool(Paths::commands());
        EXPECT_FALSE(usable) << c.what;
        EXPECT_FALSE(usable.why().empty()) << c.what;
        EXPECT_TRUE(Command::take().empty()) << c.what;
        EXPECT_TRUE(fileExists(planted)) << c.what << ": nothing in it is touched";
        // Sending is held to the same condition as taking, so no request is written to a folder
        // that take would refuse to empty.
        Command::plain(Kind::refresh).send("me");
        EXPECT_FALSE(fileExists(Paths::commands() + "/refresh")) << c.what << ": nor written to";
    }
}

TEST(CommandSpool, FilesBeingSentAreLeftAloneUntilStale) {
    TempHome home;
    Paths::ensure();
    // A name with this prefix marks a request that is still being written. It must be neither
    // taken nor deleted as bogus, or a send in progress would lose its file.
    std::string fresh = home.write("commands/.sending-abc123", "half");
    std::string stale = home.write("commands/.sending-def456", "left over");
    // The two entries are the access and modification times, both set decades back, so the file
    // counts as left over from a send that never finished.
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(stale.c_str(), old), 0);
    EXPECT_TRUE(Command::take().empty());
    EXPECT_TRUE(fileExists(fresh));
    EXPECT_FALSE(fileExists(stale));
}

TEST(CommandSpool, MissingFolderGivesNothing) {
    TempHome home;
    // Without Paths::ensure or an earlier send there is no spool folder yet, which is an ordinary
    // state and not an error.
    EXPECT_TRUE(Command::take().empty());
}

// ---- who is asking ---------------------------------------------------------------------------------

TEST(CommandHere, PlaceFromTheNearestMatchingAncestor) {
    // Names run from the nearest ancestor outwards, and the first that matches decides: with codex
    // before claude the answer is the Codex session. Only eight are looked at, so a match in
    // eighth place counts and one in ninth does not. "gnome-terminal-" has 15 characters, the
    // length to which Linux cuts process names.
    struct Case {
        std::vector<std::string> names;
        const char* place;
    } cases[] = {
        {{"zsh", "claude"}, "a Claude Code session"},
        {{"bash", "Claude Helper"}, "a Claude Code session"},
        {{"sh", "codex", "claude"}, "a Codex session"},
        {{"Cursor Helper"}, "Cursor"},
        {{"zsh", "Terminal"}, "a terminal"},
        {{"zsh", "iTerm2"}, "a terminal"},
        {{"fish", "ghostty"}, "a terminal"},
        {{"bash", "gnome-terminal-"}, "a terminal"},
        {{"bash", "make", "python3"}, "a terminal or script"},
        {{}, "a terminal or script"},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "claude"}, "a terminal or script"},
        {{"a", "b", "c", "d", "e", "f", "g", "claude"}, "a Claude Code session"},
    };
    for (const auto& c : cases) EXPECT_EQ(Command::placeFor(c.names), c.place);
}

TEST(CommandHere, TextNamesThePlaceAndTheFolder) {
    EXPECT_EQ(Command::hereText("a terminal", "/home/me/shop"), "`tolvar` in a terminal in shop");
    // A slash at the end must not hide the folder's name. For the root or an empty path there is
    // no last component, and the part about the folder is left out.
    EXPECT_EQ(Command::hereText("a terminal", "/home/me/shop/"), "`tolvar` in a terminal in shop");
    EXPECT_EQ(Command::hereText("Cursor", "/"), "`tolvar` in Cursor");
    EXPECT_EQ(Command::hereText("Cursor", ""), "`tolvar` in Cursor");
}

TEST(CommandHere, DescribesThisProcess) {
    TempDir dir;
    std::string before = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back before the checks, so
    // that a failure does not leave later tests in a folder that is about to be removed.
    std::filesystem::current_path(dir.path());
    std::string text = Command::here();
    std::filesystem::current_path(before);
    // The place in the middle depends on what started the tests, so only the beginning and the end
    // of the text can be checked.
    EXPECT_TRUE(startsWith(text, "`tolvar` in ")) << text;
    EXPECT_TRUE(endsWith(text, " in " + lastComponent(dir.path()))) << text;
}
