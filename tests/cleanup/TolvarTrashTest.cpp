#include "cleanup/TolvarTrash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "RecordingTrash.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/FreedesktopTrash.hpp"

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
    TolvarTrash::Delete emptying() {
        return [this](const std::string& path) { return trash.empty(path); };
    }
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

        EXPECT_EQ(TolvarTrash::housekeep(T + c.announceAfter - 1, c.usedPercent, t.emptying()), TolvarTrash::Pass{});
        auto announced = TolvarTrash::housekeep(T + c.announceAfter, c.usedPercent, t.emptying());
        ASSERT_EQ(announced.announce.size(), 1u);
        EXPECT_EQ(announced.announce[0].path, placed);
        EXPECT_EQ(announced.announce[0].warned, T + c.announceAfter);
        EXPECT_TRUE(announced.emptied.empty());

        Date warned = T + c.announceAfter;
        EXPECT_EQ(TolvarTrash::housekeep(warned + c.emptyAfter - 1, c.usedPercent, t.emptying()), TolvarTrash::Pass{});
        EXPECT_TRUE(exists(placed));
        auto emptied = TolvarTrash::housekeep(warned + c.emptyAfter, c.usedPercent, t.emptying());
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
    ASSERT_EQ(TolvarTrash::housekeep(T + 2'592'000, 50, t.emptying()).announce.size(), 1u);
    EXPECT_TRUE(TolvarTrash::housekeep(T + 2'592'000 + 3'600, 80, t.emptying()).emptied.empty());
    EXPECT_EQ(TolvarTrash::housekeep(T + 2'592'000 + 3'600, 95, t.emptying()).emptied.size(), 1u);
    EXPECT_FALSE(exists(placed));
}

TEST(TolvarTrash, RowsThatCannotBeProvenAreNeverDeletedAndGoneItemsAreForgotten) {
    TrashHome t;
    // Outside any Trash folder.
    t.home.write("work/kept.txt", "mine");
    TolvarTrash::record(t.home / "work/kept.txt", "outside", 4, T);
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

    RecordingTrash spy;
    auto remove = [&](const std::string& path) { return spy.empty(path); };
    for (double days : {40.0, 41.0, 60.0}) {
        auto pass = TolvarTrash::housekeep(T + days * 86'400, 95, remove);
        EXPECT_TRUE(pass.announce.empty());
        EXPECT_TRUE(pass.emptied.empty());
    }
    EXPECT_TRUE(spy.emptied.empty());
    EXPECT_TRUE(exists(t.home / "work/kept.txt"));
    EXPECT_TRUE(exists(viaDots));
    EXPECT_EQ(slurp(replaced), "someone else's");
    auto left = TolvarTrash::load();
    ASSERT_EQ(left.size(), 3u);  // the put-back row is dropped
    EXPECT_EQ(left[0].path, t.home / "work/kept.txt");
    EXPECT_FALSE(left[0].warned);
}

TEST(TolvarTrash, AFailedDeleteKeepsTheRowAnnouncedForTheNextPass) {
    TrashHome t;
    std::string placed = t.trashed("x", T);
    Date warned = T + 2'592'000;
    ASSERT_EQ(TolvarTrash::housekeep(warned, 10, t.emptying()).announce.size(), 1u);
    auto failing = [](const std::string&) { return Outcome::failure("busy"); };
    EXPECT_TRUE(TolvarTrash::housekeep(warned + 90'000, 10, failing).emptied.empty());
    auto rows = TolvarTrash::load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].warned, warned);
    EXPECT_EQ(TolvarTrash::housekeep(warned + 90'001, 10, t.emptying()).emptied.size(), 1u);
}

TEST(TolvarTrash, SortsByDateKeepingFileOrderForEqualDates) {
    TrashHome t;
    t.trashed("c", T + 10);
    t.trashed("a", T);
    t.trashed("b", T);
    auto pass = TolvarTrash::housekeep(T + 2'592'010, 10, t.emptying());
    ASSERT_EQ(pass.announce.size(), 3u);
    EXPECT_EQ(lastComponent(pass.announce[0].path), "a");
    EXPECT_EQ(lastComponent(pass.announce[1].path), "b");
    EXPECT_EQ(lastComponent(pass.announce[2].path), "c");
}

TEST(TolvarTrash, AMissingOrEmptyLedgerPassesQuietlyAndLeavesAnEmptyArray) {
    TrashHome t;
    EXPECT_EQ(TolvarTrash::housekeep(T, 10, t.emptying()), TolvarTrash::Pass{});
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
    EXPECT_EQ(TolvarTrash::housekeep(T + 100 * 86'400, 99, t.emptying()), TolvarTrash::Pass{});
    EXPECT_TRUE(exists(placed));
    EXPECT_EQ(slurp(asidePath(TolvarTrash::file())), text);
    EXPECT_EQ(slurp(TolvarTrash::file()), "[]");

    t.home.write("trashed-by-tolvar.json", "not json");
    TolvarTrash::record(placed, "again", 1, T);
    EXPECT_EQ(TolvarTrash::load().size(), 1u);
}

TEST(TolvarTrash, KnowsTrashFoldersByWholeComponents) {
    TrashHome t;
    struct Case {
        std::string path;
        bool inTrash;
    };
    for (const auto& c : std::vector<Case>{{"/Volumes/D/.Trashes/501/x", true},
                                           {"/home/u/.Trash/x", true},
                                           {"/home/u/my.Trash.old/x", false},
                                           {"/mnt/d/.Trash-1000/files/x", true},
                                           {t.home / "share/Trash/files/x", true},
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
    EXPECT_EQ(rows[0], (TolvarTrash::Item{placed, "w", 1, T, std::nullopt, std::nullopt, std::nullopt}));
}
