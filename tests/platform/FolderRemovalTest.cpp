#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/ItemCheck.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

bool exchange(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Acts once, at the `nth` time a removal reaches `stage`; unset when it goes.
struct HookAt {
    HookAt(folders::RemovalStage stage, int nth, std::function<void()> act) {
        folders::setRemovalHookForTests(
            [stage, nth, act = std::move(act), seen = 0](folders::RemovalStage at, const std::string&) mutable {
                if (at == stage && ++seen == nth) act();
            });
    }
    ~HookAt() { folders::setRemovalHookForTests({}); }
};

// The files under `root` (links not followed) whose content is `content`.
int filesHolding(const std::string& root, const std::string& content) {
    int n = 0;
    folders::walk(root, [&](const folders::WalkedFile& f) { n += slurp(f.path) == content ? 1 : 0; });
    return n;
}

}  // namespace

// Another program exchanges the item, or a folder in it, with a folder of the person's at each
// stage of a removal: the person's folder keeps every file wherever the exchange put it, and the
// removal says it stopped.
TEST(FolderRemoval, AnExchangeAtAnyStageDeletesNothingOutsideWhatWasLookedAt) {
    using folders::RemovalStage;
    struct Case {
        const char* name;
        RemovalStage stage;
        int nth;
        const char* swapped;  // exchanged with home/important, relative to the temp folder
    };
    const std::vector<Case> cases{
        {"the item before the walk", RemovalStage::looked, 1, "home/proj/item"},
        {"the item during the walk", RemovalStage::entryRemoved, 2, "home/proj/item"},
        {"the item before its last rmdir", RemovalStage::beforeLastRmdir, 1, "home/proj/item"},
        {"a folder inside before the walk", RemovalStage::looked, 1, "home/proj/item/zsub"},
        {"a folder inside during the walk", RemovalStage::entryRemoved, 1, "home/proj/item/zsub"},
        {"a folder inside before its rmdir", RemovalStage::beforeRmdir, 1, "home/proj/item/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* file : {"a", "b/c", "b/d", "sub/e", "zsub/f"})
            dir.write(std::string("home/proj/item/") + file, "cache");
        dir.write("home/important/keep", "important");
        dir.write("home/important/deep/keep", "important");
        bool swapped = false;
        HookAt hook(c.stage, c.nth, [&] { swapped = exchange(dir / c.swapped, dir / "home/important"); });
        auto removal = folders::removeItem(dir / "home/proj/item", dir / "home");
        ASSERT_TRUE(swapped);
        EXPECT_FALSE(removal.ok());
        EXPECT_NE(removal.why().find("changed after it was looked at"), std::string::npos) << removal.why();
        EXPECT_EQ(filesHolding(dir.path(), "important"), 2) << "the person's folder lost a file";
    }
}

// Links the person made above the item are followed at the look; one that appears or changes
// after the look, or one of another user, refuses; the refusals hold for the real path too.
TEST(FolderRemoval, LinksAboveTheItemAreFollowedAtTheLookOnly) {
    using folders::RemovalStage;
    struct Case {
        const char* name;
        const char* remove;                             // relative to the temp folder; home/.cache leads to disk/cache
        std::function<void(const TempDir&)> afterLook;  // none: nothing changes after the look
        bool removed;
        const char* says;
    };
    const std::vector<Case> cases{
        {"the person's ~/.cache on another disk", "home/.cache/pip", {}, true, ""},
        {"the link turned elsewhere after the look", "home/.cache/pip",
         [](const TempDir& dir) {
             ASSERT_EQ(::unlink((dir / "home/.cache").c_str()), 0);
             ASSERT_EQ(::symlink((dir / "home/important").c_str(), (dir / "home/.cache").c_str()), 0);
         },
         false, "a link on its path changed after it was looked at"},
        {"a link swapped in below it after the look", "home/.cache/pip",
         [](const TempDir& dir) {
             ASSERT_EQ(::rename((dir / "disk/cache").c_str(), (dir / "disk/moved").c_str()), 0);
             ASSERT_EQ(::symlink((dir / "disk/moved").c_str(), (dir / "disk/cache").c_str()), 0);
         },
         false, "changed after it was looked at"},
        {"a link that leads to a direct child of home", "home/proj/.config", {}, false, "directly in the home folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("disk/cache/pip/wheels/x.whl", "cache");
        dir.write("home/important/pip/keep", "important");
        dir.write("home/.config/app/settings", "important");
        ASSERT_EQ(::symlink((dir / "disk/cache").c_str(), (dir / "home/.cache").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "home").c_str(), (dir / "home/proj").c_str()), 0);
        std::optional<HookAt> hook;
        if (c.afterLook) hook.emplace(RemovalStage::looked, 1, [&] { c.afterLook(dir); });
        auto removal = folders::removeItem(dir / c.remove, dir / "home");
        EXPECT_EQ(removal.ok(), c.removed) << removal.why();
        EXPECT_NE(removal.why().find(c.says), std::string::npos) << removal.why();
        EXPECT_EQ(filesHolding(dir.path(), "important"), 2);
        EXPECT_EQ(filesHolding(dir.path(), "cache"), c.removed ? 0 : 1) << "refused means nothing went";
    }
}

// The caller's identity of the item holds over the name: another item under that name is refused.
TEST(FolderRemoval, AnItemThatIsNotTheOneExpectedIsRefused) {
    TempDir dir;
    auto file = dir.write("home/proj/item/a", "cache");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "home/proj/item").c_str(), &st), 0);
    const folders::Identity judged{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    ASSERT_EQ(::rename((dir / "home/proj/item").c_str(), (dir / "home/proj/old").c_str()), 0);
    dir.write("home/proj/item/b", "important");
    auto refused = folders::removeItem(dir / "home/proj/item", dir / "home", judged);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.why().find("not the item that was looked at"), std::string::npos) << refused.why();
    EXPECT_EQ(filesHolding(dir.path(), "important"), 1);
    EXPECT_TRUE(folders::removeItem(dir / "home/proj/old", dir / "home", judged).ok());
    EXPECT_FALSE(fileExists(dir / "home/proj/old"));
}

namespace {

std::uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

}  // namespace

// A file saved during the removal into a folder it has not reached yet is kept, also when it got
// the inode number of a file the removal already deleted: the removal stops there and names it.
TEST(FolderRemoval, AFileSavedDuringTheRemovalIntoAFolderNotYetReachedIsKept) {
    struct Case {
        const char* name;
        bool linked;  // node_modules/a is another link of the person's desk/new-work.md
        // Puts "src/new-work.md" (holding "important") into the item after node_modules/a went;
        // true when it carries the inode number node_modules/a had.
        std::function<bool(const TempDir&, std::uint64_t freed)> save;
    };
    const std::vector<Case> cases{
        {"a new file that may take the freed number", false,
         [](const TempDir& dir, std::uint64_t freed) {
             // The file system hands a freed number to the next new file; files that did not get
             // it are moved out of the way and kept, so nothing is freed for the next try.
             for (int i = 0; i < 64; ++i) {
                 dir.write("home/proj/item/src/new-work.md", "important");
                 if (inodeOf(dir / "home/proj/item/src/new-work.md") == freed) return true;
                 EXPECT_EQ(::rename((dir / "home/proj/item/src/new-work.md").c_str(),
                                    (dir / ("home/spare/" + std::to_string(i))).c_str()),
                           0);
             }
             dir.write("home/proj/item/src/new-work.md", "important");
             return false;
         }},
        {"another link of the deleted file moved in, unchanged", true,
         [](const TempDir& dir, std::uint64_t) {
             EXPECT_EQ(
                 ::rename((dir / "home/desk/new-work.md").c_str(), (dir / "home/proj/item/src/new-work.md").c_str()),
                 0);
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* file : {"node_modules/a", "node_modules/b", "node_modules/c", "src/old.md"})
            dir.write(std::string("home/proj/item/") + file, "cache");
        dir.write("home/spare/.keep", "");
        if (c.linked) {
            dir.write("home/desk/new-work.md", "important");
            ASSERT_EQ(::unlink((dir / "home/proj/item/node_modules/a").c_str()), 0);
            ASSERT_EQ(::link((dir / "home/desk/new-work.md").c_str(), (dir / "home/proj/item/node_modules/a").c_str()),
                      0);
        }
        const std::uint64_t freed = inodeOf(dir / "home/proj/item/node_modules/a");
        bool sameNumber = false;
        HookAt hook(folders::RemovalStage::entryRemoved, 1, [&] { sameNumber = c.save(dir, freed); });
        auto removal = folders::removeItem(dir / "home/proj/item", dir / "home");
        EXPECT_FALSE(removal.ok());
        EXPECT_NE(removal.why().find(dir / "home/proj/item/src/new-work.md" +
                                     " changed after it was looked at, so it was kept"),
                  std::string::npos)
            << removal.why();
        EXPECT_EQ(slurp(dir / "home/proj/item/src/new-work.md"), "important");
        EXPECT_FALSE(fileExists(dir / "home/proj/item/node_modules")) << "what was looked at went";
        if (!sameNumber) std::cout << "note: the file system did not hand the freed number on\n";
    }
}

// With the time of the caller's check given, anything in the item written at or after it refuses
// the removal before anything goes; nothing newer, and it all goes.
TEST(FolderRemoval, AnythingWrittenAfterTheCallersCheckRefusesBeforeAnythingGoes) {
    struct Case {
        const char* name;
        const char* item;     // relative to the temp folder
        const char* written;  // written after the check; none: nothing is
        bool removed;
    };
    const std::vector<Case> cases{
        {"a file deep inside", "home/proj/item", "home/proj/item/z/deep/new.md", false},
        {"a file item itself", "home/proj/item/b/c", "home/proj/item/b/c", false},
        {"nothing", "home/proj/item", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* file : {"a", "b/c", "z/deep/old"}) dir.write(std::string("home/proj/item/") + file, "cache");
        // Stamps of what is written from here on are at or after the tick, and of what was before, before it.
        const FileTime checkedAt = fileClockNextTick();
        if (c.written) dir.write(c.written, "important");
        const auto check = folders::checkRemoval(dir / c.item, dir / "home", {}, std::nullopt, checkedAt);
        auto removal = folders::removeItem(dir / c.item, dir / "home", std::nullopt, checkedAt);
        EXPECT_EQ(removal.ok(), c.removed) << removal.why();
        EXPECT_EQ(check.ok(), c.removed) << check.why();
        if (c.removed) {
            EXPECT_FALSE(fileExists(dir / c.item));
            continue;
        }
        const std::string says = dir / c.written + " changed after it was checked, so nothing was deleted";
        EXPECT_NE(removal.why().find(says), std::string::npos) << removal.why();
        EXPECT_EQ(check.why(), removal.why());
        EXPECT_EQ(slurp(dir / c.written), "important");
        EXPECT_EQ(filesHolding(dir / "home/proj/item", "cache"), c.written == std::string("home/proj/item/b/c") ? 2 : 3)
            << "nothing went";
    }
}

// Deleting one link of a file moves the status-change time of its other links: the removal's own
// doing, not a change, so a tree with hard links inside goes whole.
TEST(FolderRemoval, HardLinksInsideTheItemDoNotStopIt) {
    TempDir dir;
    dir.write("home/proj/item/a/one", "cache");
    dir.write("home/proj/item/b/.keep", "");
    ASSERT_EQ(::link((dir / "home/proj/item/a/one").c_str(), (dir / "home/proj/item/b/two").c_str()), 0);
    ASSERT_EQ(::link((dir / "home/proj/item/a/one").c_str(), (dir / "home/proj/item/three").c_str()), 0);
    auto removal = folders::removeItem(dir / "home/proj/item", dir / "home");
    EXPECT_TRUE(removal.ok()) << removal.why();
    EXPECT_FALSE(fileExists(dir / "home/proj/item"));
}

// A file made after another was deleted may get its inode number, never its birth: the identity of
// the one deleted is not the new one's, and the remover given it refuses the new one.
TEST(FolderRemoval, ANewFileWithAFreedInodeNumberIsNotTheOneThatHadIt) {
    TempDir dir;
    const std::string path = dir.write("home/proj/item", "cache");
    auto before = items::identify(path);
    ASSERT_TRUE(before);
    if (before->birth.from == items::Birth::From::none) GTEST_SKIP() << "no birth stamp here";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::optional<items::Identity> after;
    for (int i = 0; i < 64 && !(after && after->inode == before->inode); ++i) {
        if (after) {
            ASSERT_EQ(::rename(path.c_str(), (dir / ("home/proj/spare-" + std::to_string(i))).c_str()), 0);
        }
        dir.write("home/proj/item", "important");
        after = items::identify(path);
        ASSERT_TRUE(after);
    }
    if (after->inode != before->inode) GTEST_SKIP() << "the file system did not hand the number on";
    EXPECT_FALSE(items::sameItem(*before, *after));
    auto refused = folders::removeItem(path, dir / "home", *before);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.why().find("not the item that was looked at"), std::string::npos) << refused.why();
    EXPECT_EQ(slurp(path), "important");
    // A record without a birth is checked by device and inode alone, as before births were kept.
    EXPECT_TRUE(items::sameItem(items::Identity{before->device, before->inode}, *after));
}

// Births are kept in records as text, read back as written; anything else does not read.
TEST(FolderRemoval, BirthTextsReadBackAsWritten) {
    using items::Birth;
    for (const Birth& b : {Birth{}, Birth{Birth::From::birth, 1'700'000'000, 123'456'789},
                           Birth{Birth::From::generation, 42, 0}, Birth{Birth::From::change, 5, 0}})
        EXPECT_EQ(items::birthFromText(items::birthText(b)), b) << items::birthText(b);
    EXPECT_EQ(items::birthText(Birth{Birth::From::birth, 1, 5}), "birth:1.5");
    for (const char* bad : {"birth", "birth:", "birth:1", "birth:1.x", "birth:1.1000000000", "generation:-1",
                            "generation:1.2", "mtime:1.2", "birth:1.2 "})
        EXPECT_FALSE(items::birthFromText(bad)) << bad;
}
