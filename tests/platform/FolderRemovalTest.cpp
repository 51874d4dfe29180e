#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"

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
