#include "cleanup/TolvarTrash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "ChildMounts.hpp"
#include "ChildProcess.hpp"
#include "RecordingTrash.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "disk/DiskAdvice.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/FileIO.hpp"
#include "platform/Folders.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/ItemCheck.hpp"
#include "platform/PathNames.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

const Date T{1'800'000'000};

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A temp home whose freedesktop Trash lies in it, with the live Trash over it.
struct TrashHome {
    TempHome home;
    ScopedEnv data{"XDG_DATA_HOME", home / "share"};
    FreedesktopTrash trash;
    TrashHome() : trash(FreedesktopTrash::Setup{home / "share/Trash", home / "user", ::getuid(), {}, {}}) {}

    std::string trashed(const std::string& name, Date at) {
        home.write("work/" + name, name);
        std::string placed;
        EXPECT_TRUE(
            TolvarTrash::moveAndRecord(trash, home / ("work/" + name), "ignored files of a worktree", 5, at, &placed)
                .ok());
        return placed;
    }
};

// The live Trash, with an emptying that fails while `refuse` is set.
class RefusingTrash : public FreedesktopTrash {
public:
    using FreedesktopTrash::FreedesktopTrash;
    Outcome empty(const TrashedItem& item) override {
        if (refuse) return Outcome::failure("busy");
        return FreedesktopTrash::empty(item);
    }
    bool refuse = false;
};

}  // namespace

TEST(TolvarTrash, AnnouncesAndEmptiesOnTimeAndSoonerOnlyAboveNinetyPercent) {
    struct Case {
        double usedPercent;
        double announceAfter;
        double emptyAfter;
    };
    for (const auto& c : std::vector<Case>{{80, 2'592'000, 86'400}, {90, 2'592'000, 86'400}, {90.5, 604'800, 3'600}}) {
        SCOPED_TRACE(c.usedPercent);
        TrashHome t;
        std::string placed = t.trashed("build-cache", T);
        ASSERT_TRUE(exists(placed));
        std::string info = t.home / "share/Trash/info/build-cache.trashinfo";
        ASSERT_TRUE(exists(info));

        EXPECT_EQ(TolvarTrash::housekeep(T + c.announceAfter - 1, c.usedPercent, t.trash), TolvarTrash::Pass{});
        auto announced = TolvarTrash::housekeep(T + c.announceAfter, c.usedPercent, t.trash);
        ASSERT_EQ(announced.announce.size(), 1u);
        EXPECT_EQ(announced.announce[0].path, placed);
        EXPECT_EQ(announced.announce[0].warned, T + c.announceAfter);
        EXPECT_TRUE(announced.emptied.empty());

        Date warned = T + c.announceAfter;
        EXPECT_EQ(TolvarTrash::housekeep(warned + c.emptyAfter - 1, c.usedPercent, t.trash), TolvarTrash::Pass{});
        EXPECT_TRUE(exists(placed));
        auto emptied = TolvarTrash::housekeep(warned + c.emptyAfter, c.usedPercent, t.trash);
        ASSERT_EQ(emptied.emptied.size(), 1u);
        EXPECT_EQ(emptied.emptied[0].warned, warned);
        EXPECT_FALSE(exists(placed));
        EXPECT_FALSE(exists(info));
        EXPECT_TRUE(TolvarTrash::load().empty());
    }
}

TEST(TolvarTrash, ARowAnnouncedWhileCalmIsEmptiedAnHourLaterOnceTheDiskIsNearlyFull) {
    TrashHome t;
    std::string placed = t.trashed("x", T);
    ASSERT_EQ(TolvarTrash::housekeep(T + 2'592'000, 50, t.trash).announce.size(), 1u);
    EXPECT_TRUE(TolvarTrash::housekeep(T + 2'592'000 + 3'600, 80, t.trash).emptied.empty());
    EXPECT_EQ(TolvarTrash::housekeep(T + 2'592'000 + 3'600, 95, t.trash).emptied.size(), 1u);
    EXPECT_FALSE(exists(placed));
}

TEST(TolvarTrash, RowsThatCannotBeProvenAreNeverDeletedAndGoneItemsAreForgotten) {
    TrashHome t;
    // Outside any Trash folder.
    t.home.write("work/kept.txt", "mine");
    TolvarTrash::record(TrashedItem{t.home / "work/kept.txt"}, "outside", 4, T);
    // In the Trash, but through "..".
    std::string viaDots = t.trashed("dots", T);
    // In the Trash, but no longer the file that was moved there.
    std::string replaced = t.trashed("replaced", T);
    // Written beside it first, so it cannot take the freed inode.
    t.home.write("share/Trash/files/replaced.new", "someone else's");
    ASSERT_EQ(::rename((replaced + ".new").c_str(), replaced.c_str()), 0);
    // Put back by the person.
    std::string putBack = t.trashed("putback", T);
    ASSERT_EQ(::rename(putBack.c_str(), (t.home / "work/putback").c_str()), 0);
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 4u);
    rows[1].path = t.home / "share/Trash/files/../files/dots";
    ASSERT_TRUE(TolvarTrash::save(rows).ok());

    for (double days : {40.0, 41.0, 60.0}) {
        auto pass = TolvarTrash::housekeep(T + days * 86'400, 95, t.trash);
        EXPECT_TRUE(pass.announce.empty());
        EXPECT_TRUE(pass.emptied.empty());
    }
    EXPECT_TRUE(exists(t.home / "work/kept.txt"));
    EXPECT_TRUE(exists(viaDots));
    EXPECT_EQ(slurp(replaced), "someone else's");
    EXPECT_TRUE(exists(t.home / "work/putback"));
    auto left = TolvarTrash::load();
    ASSERT_EQ(left.size(), 3u);  // the put-back row is dropped
    EXPECT_EQ(left[0].path, t.home / "work/kept.txt");
    EXPECT_FALSE(left[0].warned);
}

TEST(TolvarTrash, AFailedDeleteKeepsTheRowAnnouncedForTheNextPass) {
    TrashHome t;
    std::string placed = t.trashed("x", T);
    Date warned = T + 2'592'000;
    ASSERT_EQ(TolvarTrash::housekeep(warned, 10, t.trash).announce.size(), 1u);
    RefusingTrash failing(FreedesktopTrash::Setup{t.home / "share/Trash", t.home / "user", ::getuid(), {}, {}});
    failing.refuse = true;
    EXPECT_TRUE(TolvarTrash::housekeep(warned + 90'000, 10, failing).emptied.empty());
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].warned, warned);
    EXPECT_EQ(TolvarTrash::housekeep(warned + 90'001, 10, t.trash).emptied.size(), 1u);
}

TEST(TolvarTrash, SortsByDateKeepingFileOrderForEqualDates) {
    TrashHome t;
    t.trashed("c", T + 10);
    t.trashed("a", T);
    t.trashed("b", T);
    auto pass = TolvarTrash::housekeep(T + 2'592'010, 10, t.trash);
    ASSERT_EQ(pass.announce.size(), 3u);
    EXPECT_EQ(lastComponent(pass.announce[0].path), "a");
    EXPECT_EQ(lastComponent(pass.announce[1].path), "b");
    EXPECT_EQ(lastComponent(pass.announce[2].path), "c");
}

TEST(TolvarTrash, AMissingOrEmptyLedgerPassesQuietlyAndLeavesAnEmptyArray) {
    TrashHome t;
    EXPECT_EQ(TolvarTrash::housekeep(T, 10, t.trash), TolvarTrash::Pass{});
    EXPECT_EQ(slurp(TolvarTrash::file()), "[]");
    EXPECT_EQ(modeOf(TolvarTrash::file()), 0600u);
    EXPECT_EQ(TolvarTrash::file(), t.home / "trashed-by-tolvar.json");
}

TEST(TolvarTrash, AnUnreadableLedgerIsMovedAsideBeforeANewOneIsWritten) {
    TrashHome t;
    std::string placed = t.trashed("x", T);
    std::string text = slurp(TolvarTrash::file());
    // A row without "at" makes the whole ledger unreadable: nothing in it is emptied.
    auto pos = text.find("\"at\"");
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, 4, "\"on\"");
    t.home.write("trashed-by-tolvar.json", text);
    EXPECT_TRUE(TolvarTrash::load().empty());
    EXPECT_EQ(TolvarTrash::housekeep(T + 100 * 86'400, 99, t.trash), TolvarTrash::Pass{});
    EXPECT_TRUE(exists(placed));
    EXPECT_EQ(slurp(asidePath(TolvarTrash::file())), text);
    EXPECT_EQ(slurp(TolvarTrash::file()), "[]");

    t.home.write("trashed-by-tolvar.json", "not json");
    TolvarTrash::record(TrashedItem{placed}, "again", 1, T);
    EXPECT_EQ(TolvarTrash::load().size(), 1u);
}

TEST(TolvarTrash, KnowsTrashFoldersByWholeComponents) {
    TrashHome t;
    struct Case {
        std::string path;
        bool inTrash;
    };
    const std::string uid = std::to_string(::getuid());
    for (const auto& c : std::vector<Case>{{"/Volumes/D/.Trashes/501/x", false},
                                           {"/home/u/.Trash/x", false},
                                           {"/home/u/my.Trash.old/x", false},
                                           {"/mnt/d/.Trash-" + uid + "/files/x", true},
                                           {"/mnt/d/.Trash/" + uid + "/files/x", true},
                                           {"/mnt/d/.Trash-" + uid + "1/files/x", false},
                                           {"/mnt/d/.Trash-" + uid + "/x", false},
                                           {"/mnt/d/.Trash-" + uid + "/files/x/y", false},
                                           {t.home / "share/Trash/files/x", true},
                                           {t.home / "share/Trash/info/x.trashinfo", false},
                                           {TolvarTrash::testBin() + "/x", true},
                                           {TolvarTrash::testBin() + "-other/x", false},
                                           {"/home/u/work/x", false}})
        EXPECT_EQ(TolvarTrash::inTrashFolder(c.path), c.inTrash) << c.path;
}

TEST(TolvarTrash, MoveAndRecordWritesNothingWhenTheMoveFails) {
    TrashHome t;
    RecordingTrash spy;
    spy.refuse = true;
    EXPECT_FALSE(TolvarTrash::moveAndRecord(spy, "/x/y", "w", 1, T).ok());
    EXPECT_TRUE(TolvarTrash::load().empty());
    spy.refuse = false;
    std::string placed;
    ASSERT_TRUE(TolvarTrash::moveAndRecord(spy, "/x/y", "w", 1, T, &placed).ok());
    EXPECT_EQ(spy.moved, std::vector<std::string>{"/x/y"});
    EXPECT_EQ(placed, "/fake/.Trash-1000/files/y");
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (TolvarTrash::Item{placed, "w", 1, T, std::nullopt, std::nullopt, std::nullopt,
                                          "/fake/.Trash-1000/info/y.trashinfo", std::nullopt}));
}

namespace {

// Runs passes until long after the item would be emptied.
TolvarTrash::Pass passesLongAfter(Trash& trash) {
    TolvarTrash::Pass all;
    for (double days : {31.0, 33.0, 40.0}) {
        auto pass = TolvarTrash::housekeep(T + days * 86'400, 10, trash);
        all.announce.insert(all.announce.end(), pass.announce.begin(), pass.announce.end());
        all.emptied.insert(all.emptied.end(), pass.emptied.begin(), pass.emptied.end());
    }
    return all;
}

}  // namespace

// The ledger knows its items by more than the inode. After the person emptied the Trash and put a
// new item of the same name there, an inode handed out again is not enough: the ".trashinfo"
// the person's file manager wrote has another date, or there is none, or the row's name differs.
// The item stays in every case.
TEST(TolvarTrash, ThePersonsOwnNewItemOnAReusedInodeIsKept) {
    struct Case {
        const char* what;
        std::function<void(TrashHome&, const std::string& placed)> change;
    };
    const std::vector<Case> cases{
        {"their file manager wrote the .trashinfo anew",
         [](TrashHome& t, const std::string&) {
             t.home.write("share/Trash/info/report.pdf.trashinfo",
                          "[Trash Info]\nPath=/home/u/Documents/report.pdf\nDeletionDate=2027-03-01T10:00:00\n");
         }},
        {"no .trashinfo at all",
         [](TrashHome& t, const std::string&) {
             ASSERT_EQ(::unlink((t.home / "share/Trash/info/report.pdf.trashinfo").c_str()), 0);
         }},
        {"the row names another .trashinfo",
         [](TrashHome&, const std::string&) {
             auto rows = TolvarTrash::load();
             ASSERT_EQ(rows.size(), 1u);
             rows[0].info = parentFolder(*rows[0].info) + "/report.2.pdf.trashinfo";
             ASSERT_TRUE(TolvarTrash::save(rows).ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrashHome t;
        // The same file stays, so device and inode match the row as a reused inode would.
        std::string placed = t.trashed("report.pdf", T);
        c.change(t, placed);
        auto all = passesLongAfter(t.trash);
        EXPECT_TRUE(all.announce.empty());
        EXPECT_TRUE(all.emptied.empty());
        EXPECT_EQ(slurp(placed), "report.pdf");
        EXPECT_EQ(TolvarTrash::load().size(), 1u);
    }
}

// The ledger keeps each item's birth: a new item handed the same name and inode number is not the
// one moved there. A row of an older ledger, without a birth, is still checked by device and inode;
// one whose birth does not read is never emptied.
TEST(TolvarTrash, TheLedgerKeepsTheBirthAndReadsRowsWithoutOne) {
    struct Case {
        const char* what;
        std::optional<std::string> born;  // what the row says instead of what was recorded
        bool emptied;
    };
    const std::vector<Case> cases{
        {"a row of an older ledger, without a birth", std::nullopt, true},
        {"the same name and number with another birth", "birth:1.0", false},
        {"a birth that does not read", "born yesterday", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrashHome t;
        std::string placed = t.trashed("report.pdf", T);
        auto rows = TolvarTrash::load();
        ASSERT_EQ(rows.size(), 1u);
        auto id = items::identify(placed);
        ASSERT_TRUE(id);
        EXPECT_EQ(rows[0].born, items::birthText(id->birth)) << "recorded with the item";
        rows[0].born = c.born;
        ASSERT_TRUE(TolvarTrash::save(rows).ok());
        auto all = passesLongAfter(t.trash);
        EXPECT_EQ(all.emptied.size(), c.emptied ? 1u : 0u);
        EXPECT_EQ(exists(placed), !c.emptied);
    }
}

// An item whose files include one of another user's is never emptied: nothing of theirs goes.
TEST(TolvarTrash, AnotherOwnersFileInsideAnItemIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TrashHome t;
    t.home.write("work/build/mine.o", "mine");
    t.home.write("work/build/sub/theirs.txt", "theirs");
    ASSERT_EQ(::chown((t.home / "work/build/sub/theirs.txt").c_str(), 65534, 65534), 0);
    std::string placed;
    ASSERT_TRUE(TolvarTrash::moveAndRecord(t.trash, t.home / "work/build", "build output", 10, T, &placed).ok());
    auto all = passesLongAfter(t.trash);
    EXPECT_EQ(all.announce.size(), 1u);
    EXPECT_TRUE(all.emptied.empty());
    EXPECT_EQ(slurp(placed + "/sub/theirs.txt"), "theirs");
    EXPECT_TRUE(exists(placed + "/mine.o"));
    EXPECT_TRUE(exists(t.home / "share/Trash/info/build.trashinfo"));
    ASSERT_EQ(TolvarTrash::load().size(), 1u);
}

// An emptying killed after the item went and before its ".trashinfo" did leaves the row and the
// information: the next pass removes the information it wrote, and nothing of the person's.
TEST(TolvarTrash, AKillWhileEmptyingLeavesNoInfoAfterTheNextPass) {
    TrashHome t;
    std::string placed = t.trashed("cache", T);
    std::string info = t.home / "share/Trash/info/cache.trashinfo";
    // The person's own Trash item beside it, with information of its own.
    t.home.write("share/Trash/files/photo.jpg", "theirs");
    t.home.write("share/Trash/info/photo.jpg.trashinfo",
                 "[Trash Info]\nPath=/p/photo.jpg\nDeletionDate=2027-01-01T00:00:00\n");
    ASSERT_EQ(TolvarTrash::housekeep(T + 2'592'000, 10, t.trash).announce.size(), 1u);
    // The half-done state: the item is gone, its information is not.
    ASSERT_EQ(sh("rm -rf '" + placed + "'"), 0);
    ASSERT_TRUE(exists(info));
    auto pass = TolvarTrash::housekeep(T + 2'592'000 + 86'400, 10, t.trash);
    EXPECT_TRUE(pass.emptied.empty());
    EXPECT_FALSE(exists(info));
    EXPECT_TRUE(TolvarTrash::load().empty());
    EXPECT_TRUE(exists(t.home / "share/Trash/files/photo.jpg"));
    EXPECT_TRUE(exists(t.home / "share/Trash/info/photo.jpg.trashinfo"));
}

// A row whose Trash lies on a disk that is not mounted now waits for it; once the disk is there
// and the item is not, the row goes. A ".Trash-<uid>" below the top of a file system is no Trash.
TEST(TolvarTrash, ARowOnAnAbsentDiskWaitsAndATrashBelowTheTopIsNone) {
    TrashHome t;
    const std::string disk = t.home / "disk";
    ASSERT_EQ(sh("mkdir -p '" + disk + "'"), 0);
    const int status = inPrivateMounts([&] {
        FreedesktopTrash live(FreedesktopTrash::Setup{t.home / "share/Trash", t.home / "user", ::getuid(), {}, {}});
        ASSERT_TRUE(childTmpfs(disk));
        ASSERT_EQ(sh("mkdir -p '" + disk + "/proj' && echo old > '" + disk + "/proj/old.log'"), 0);
        std::string placed;
        ASSERT_TRUE(TolvarTrash::moveAndRecord(live, disk + "/proj/old.log", "a log", 4, T, &placed).ok());
        EXPECT_EQ(placed, disk + "/.Trash-" + std::to_string(::getuid()) + "/files/old.log");
        ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0);
        // The disk is away: the row waits, however long.
        EXPECT_EQ(passesLongAfter(live), TolvarTrash::Pass{});
        EXPECT_EQ(TolvarTrash::load().size(), 1u);
        // The same folders left on the disk below the mount point are not that Trash.
        ASSERT_EQ(sh("mkdir -p '" + disk + "/.Trash-" + std::to_string(::getuid()) + "/files'"), 0);
        EXPECT_EQ(TolvarTrash::housekeep(T + 50 * 86'400, 10, live), TolvarTrash::Pass{});
        EXPECT_EQ(TolvarTrash::load().size(), 1u);
        ASSERT_EQ(sh("rm -rf '" + disk + "/.Trash-" + std::to_string(::getuid()) + "'"), 0);
        // Mounted again without the item: the row goes.
        ASSERT_TRUE(childTmpfs(disk));
        ASSERT_EQ(sh("mkdir -p '" + disk + "/.Trash-" + std::to_string(::getuid()) + "/files'"), 0);
        EXPECT_EQ(TolvarTrash::housekeep(T + 51 * 86'400, 10, live), TolvarTrash::Pass{});
        EXPECT_TRUE(TolvarTrash::load().empty());
        (void)::umount2(disk.c_str(), MNT_DETACH);
    });
    if (status == noPrivateMounts) GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << "the checks in the child failed (see above)";
}

namespace {

// An announced row, a day past its announcement: the next pass at `emptyAt` empties it.
const Date emptyAt = T + 2'592'000 + 86'400;

// A Trash item of a few folders and files, recorded and announced.
std::string announcedTree(TrashHome& t) {
    for (const char* file : {"a", "b/c", "b/d", "sub/e", "zsub/f"})
        t.home.write(std::string("work/build/") + file, "cache");
    std::string placed;
    EXPECT_TRUE(TolvarTrash::moveAndRecord(t.trash, t.home / "work/build", "build output", 10, T, &placed).ok());
    EXPECT_EQ(TolvarTrash::housekeep(T + 2'592'000, 10, t.trash).announce.size(), 1u);
    return placed;
}

int filesHolding(const std::string& root, const std::string& content) {
    int n = 0;
    folders::walk(root, [&](const folders::WalkedFile& f) { n += slurp(f.path) == content ? 1 : 0; });
    return n;
}

// Dies as a kill in the middle of the ledger's atomic write leaves things: its temp file there.
[[noreturn]] void dieWritingTheLedger() {
    std::string temp = joinPath(parentFolder(TolvarTrash::file()), std::string(atomicTempPrefix) + "XXXXXX");
    if (int fd = ::mkstemp(temp.data()); fd >= 0) (void)::write(fd, "[{", 2);
    ::raise(SIGKILL);
    ::_exit(5);
}

// The live Trash, killed (SIGKILL) at one step of its emptying that the removal's stages don't show.
class DyingTrash : public FreedesktopTrash {
public:
    enum class Step { afterItemBeforeInfo, afterEmptyBeforeLedger };
    DyingTrash(Setup setup, Step step) : FreedesktopTrash(std::move(setup)), step_(step) {}
    Outcome empty(const TrashedItem& item) override {
        if (step_ == Step::afterItemBeforeInfo) {
            (void)folders::removeItem(item.path, "/nowhere");
            dieWritingTheLedger();
        }
        (void)FreedesktopTrash::empty(item);
        dieWritingTheLedger();
    }

private:
    Step step_;
};

}  // namespace

// Another program exchanges the Trash item with ~/important while it is being emptied: nothing
// of ~/important goes, the row stays, and the person is told once where the item is and why.
TEST(TolvarTrash, AnItemExchangedWithTheirFolderWhileEmptiedLeavesTheirFolderWhole) {
    TrashHome t;
    std::string placed = announcedTree(t);
    t.home.write("user/important/notes", "important");
    t.home.write("user/important/deep/thesis", "important");
    bool swapped = false;
    folders::setRemovalHookForTests([&, seen = 0](folders::RemovalStage stage, const std::string&) mutable {
        if (stage == folders::RemovalStage::entryRemoved && ++seen == 2)
            swapped = ::renameat2(AT_FDCWD, placed.c_str(), AT_FDCWD, (t.home / "user/important").c_str(),
                                  RENAME_EXCHANGE) == 0;
    });
    auto pass = TolvarTrash::housekeep(emptyAt, 10, t.trash);
    folders::setRemovalHookForTests({});
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(pass.emptied.empty());
    EXPECT_EQ(filesHolding(t.home.path(), "important"), 2);
    ASSERT_EQ(pass.stuck.size(), 1u);
    EXPECT_NE(pass.stuck[0].stuck->find("changed after it was looked at"), std::string::npos) << *pass.stuck[0].stuck;
    EXPECT_EQ(TolvarTrash::load().size(), 1u);
    EXPECT_TRUE(TolvarTrash::housekeep(emptyAt + 60, 10, t.trash).stuck.empty()) << "said once";
}

// A Trash item that cannot be emptied whole stays whole, and is said once with why and where.
TEST(TolvarTrash, AnItemThatCannotBeEmptiedWholeIsKeptWholeAndSaidOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
    TrashHome t;
    std::string placed = announcedTree(t);
    if (sh("chattr +i '" + placed + "/sub/e' 2>/dev/null") != 0)
        GTEST_SKIP() << "this file system has no immutable files";
    auto pass = TolvarTrash::housekeep(emptyAt, 10, t.trash);
    (void)sh("chattr -i '" + placed + "/sub/e'");
    EXPECT_TRUE(pass.emptied.empty());
    ASSERT_EQ(pass.stuck.size(), 1u);
    EXPECT_NE(pass.stuck[0].stuck->find(placed + "/sub/e is immutable"), std::string::npos) << *pass.stuck[0].stuck;
    EXPECT_EQ(filesHolding(placed, "cache"), 5) << "nothing of it went";
    auto said = DiskAdvice::trashTroubleNotices(pass.stuck, {});
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].text.find(placed), std::string::npos) << said[0].text;
}

// A kill at each step of an emptying, then the next helper's start-up check: the item and its
// ".trashinfo" are both gone, the ledger forgets the row, and one event says it was finished.
TEST(TolvarTrash, AKillAtAnyStepOfAnEmptyingIsFinishedByTheNextStartAndSaidOnce) {
    using folders::RemovalStage;
    struct Case {
        const char* name;
        std::function<void(TrashHome&)> run;  // in the child, which dies in it
    };
    auto dieAt = [](RemovalStage stage, int nth) {
        return [stage, nth](TrashHome& t) {
            folders::setRemovalHookForTests([stage, nth, seen = 0](RemovalStage at, const std::string&) mutable {
                if (at == stage && ++seen == nth) dieWritingTheLedger();
            });
            (void)TolvarTrash::housekeep(emptyAt, 10, t.trash);
        };
    };
    auto dyingTrash = [](DyingTrash::Step step) {
        return [step](TrashHome& t) {
            DyingTrash dying(FreedesktopTrash::Setup{t.home / "share/Trash", t.home / "user", ::getuid(), {}, {}},
                             step);
            (void)TolvarTrash::housekeep(emptyAt, 10, dying);
        };
    };
    const std::vector<Case> cases{
        {"before the walk", dieAt(RemovalStage::looked, 1)},
        {"during the walk", dieAt(RemovalStage::entryRemoved, 3)},
        {"before a folder's rmdir", dieAt(RemovalStage::beforeRmdir, 2)},
        {"before the last rmdir", dieAt(RemovalStage::beforeLastRmdir, 1)},
        {"after the item, before its information", dyingTrash(DyingTrash::Step::afterItemBeforeInfo)},
        {"after both, before the ledger", dyingTrash(DyingTrash::Step::afterEmptyBeforeLedger)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrashHome t;
        std::string placed = announcedTree(t);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.run(t);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was to die in the emptying";

        Paths::clearInterruptedWrites(preciseClockNow());
        auto found = TolvarTrash::finishCutShort(t.trash);
        ASSERT_EQ(found.finished.size(), 1u);
        EXPECT_TRUE(found.kept.empty());
        EXPECT_FALSE(exists(placed));
        EXPECT_TRUE(folders::list(t.home / "share/Trash/info").empty()) << "no .trashinfo without its item";
        EXPECT_TRUE(folders::list(t.home / "share/Trash/files").empty()) << "no item without its row";
        EXPECT_TRUE(TolvarTrash::load().empty());
        for (const auto& e : folders::list(parentFolder(TolvarTrash::file())))
            EXPECT_FALSE(e.name.starts_with(atomicTempPrefix)) << e.name << " left beside the ledger";
        auto said = DiskAdvice::trashTroubleNotices({}, found);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].text.find("finished it now: " + placed), std::string::npos) << said[0].text;
        EXPECT_EQ(TolvarTrash::finishCutShort(t.trash), TolvarTrash::CutShort{}) << "a second start finds nothing";
    }
}

// A worktree's data moved to the Trash by a removal that a kill cut short, on either side of the
// move: the item that went gets its row, information written for one that never went is removed,
// and nothing of another move is touched.
TEST(TolvarTrash, AMoveCutShortGetsItsRowAndAClaimWithoutItsItemGoes) {
    TrashHome t;
    const std::string holder = t.home / "work/holder";
    const std::time_t since = std::time(nullptr) - 1;
    t.home.write("work/holder/data.env", "KEY=1");
    TrashedItem moved;
    ASSERT_TRUE(t.trash.moveToTrash(holder, &moved).ok());
    // A second removal of the same place claimed a name and was killed before its move.
    const std::string claim = t.home / "share/Trash/info/holder.2.trashinfo";
    t.home.write("share/Trash/info/holder.2.trashinfo", FreedesktopTrash::infoText(holder, std::time(nullptr)), 0600);
    // The person's own: an older item from the same place, and one from elsewhere.
    t.home.write("share/Trash/files/holder.3/notes", "mine");
    const std::string older =
        t.home.write("share/Trash/info/holder.3.trashinfo", FreedesktopTrash::infoText(holder, since - 100), 0600);
    t.home.write("work/holders", "mine");
    TrashedItem other;
    ASSERT_TRUE(t.trash.moveToTrash(t.home / "work/holders", &other).ok());

    auto placed = TolvarTrash::recoverMove(t.trash, holder, since, "files git ignored in the worktree wt", 5, T);
    EXPECT_EQ(placed, std::vector<std::string>{moved.path});
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].trashed(), moved);
    EXPECT_EQ(rows[0].what, "files git ignored in the worktree wt");
    EXPECT_EQ(rows[0].at, T);
    EXPECT_FALSE(exists(claim)) << "no information without its item";
    EXPECT_TRUE(exists(older));
    EXPECT_TRUE(exists(other.path) && exists(other.info));
    EXPECT_EQ(TolvarTrash::recoverMove(t.trash, holder, since, "again", 5, T), placed);
    EXPECT_EQ(TolvarTrash::load().size(), 1u) << "one row per item";
}
