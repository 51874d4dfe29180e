/*
 * Moves real files into a trash, reads the item and its info file back from disk, and deletes them
 * again. trashIn builds a trash inside a fresh temp folder with a clock that stands still, so
 * paths and dates can be compared exactly. A move fills in a TrashedItem, and that record is what
 * look and empty work from afterwards. The tests across file systems name the top folder
 * themselves through topOf, and skip when OtherFileSystem found no place.
 */
#include "platform/FreedesktopTrash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.hpp"
#include "LocalTime.hpp"
#include "TempHome.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

constexpr std::time_t deletedAt = 1'800'000'000;  // 2027-01-15T08:00:00Z

// topOf takes the place of the lookup of a file system's top folder, so a test can choose the top;
// left out, it is an empty function. The clock gives deletedAt at every call, which makes
// DeletionDate predictable.
FreedesktopTrash trashIn(const TempDir& dir, std::function<std::optional<std::string>(const std::string&)> topOf = {}) {
    return FreedesktopTrash(FreedesktopTrash::Setup{dir / "share/Trash", dir / "home", ::getuid(), std::move(topOf),
                                                    [] { return deletedAt; }});
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives 0 when the path can't be read, which OtherFileSystem takes as no such place.
dev_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A private folder on a file system other than the temp folder's (/dev/shm is a tmpfs); none
// where the machine has no such place.
class OtherFileSystem {
public:
    explicit OtherFileSystem(const std::string& than) {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X's. path_ stays empty when any of the conditions below fails.
        char name[] = "/dev/shm/tolvar-test-XXXXXX";
        if (deviceOf("/dev/shm") != 0 && deviceOf("/dev/shm") != deviceOf(than) && ::mkdtemp(name)) path_ = name;
    }
    ~OtherFileSystem() {
        if (!path_.empty()) sh("rm -rf '" + path_ + "'");
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

TEST(FreedesktopTrash, AnItemGoesToFilesWithItsInfoAndASecondOfTheSameNameGetsItsOwnName) {
    // The date in the info file carries no zone, so the zone is fixed for the expected text to
    // read 08:00:00 on any machine.
    Zone utc("UTC0");
    TempDir dir;
    auto trash = trashIn(dir);
    dir.write("work/my notes.txt", "first");
    TrashedItem first;
    ASSERT_TRUE(trash.moveToTrash(dir / "work/my notes.txt", &first).ok());
    EXPECT_EQ(first.path, dir / "share/Trash/files/my notes.txt");
    EXPECT_EQ(first.info, dir / "share/Trash/info/my notes.txt.trashinfo");
    EXPECT_FALSE(exists(dir / "work/my notes.txt"));
    EXPECT_EQ(slurp(first.path), "first");
    EXPECT_EQ(slurp(first.info), "[Trash Info]\nPath=" + FreedesktopTrash::percentEncoded(dir / "work/my notes.txt") +
                                     "\nDeletionDate=2027-01-15T08:00:00\n");
    EXPECT_NE(slurp(first.info).find("/work/my%20notes.txt\n"), std::string::npos);
    EXPECT_EQ(modeOf(first.info), 0600u);

    // The source path is free again after the first move. The number goes before the extension, so
    // my notes.txt becomes my notes.2.txt, and the info file adds .trashinfo to that whole name.
    dir.write("work/my notes.txt", "second");
    TrashedItem second;
    ASSERT_TRUE(trash.moveToTrash(dir / "work/my notes.txt", &second).ok());
    EXPECT_EQ(second.path, dir / "share/Trash/files/my notes.2.txt");
    EXPECT_EQ(slurp(second.path), "second");
    EXPECT_EQ(slurp(first.path), "first");
    EXPECT_TRUE(exists(dir / "share/Trash/info/my notes.2.txt.trashinfo"));
    struct stat st {};
    ASSERT_EQ(::lstat(second.path.c_str(), &st), 0);
    EXPECT_EQ(second.inode, static_cast<std::uint64_t>(st.st_ino));
}

TEST(FreedesktopTrash, AFolderAndALinkMoveAsThemselves) {
    TempDir dir;
    auto trash = trashIn(dir);
    dir.write("work/build/a/b.txt", "x");
    dir.write("target.txt", "kept");
    ASSERT_EQ(::symlink((dir / "target.txt").c_str(), (dir / "work/link").c_str()), 0);
    TrashedItem folder, link;
    ASSERT_TRUE(trash.moveToTrash(dir / "work/build/", &folder).ok());
    ASSERT_TRUE(trash.moveToTrash(dir / "work/link", &link).ok());
    EXPECT_EQ(slurp(folder.path + "/a/b.txt"), "x");
    struct stat st {};
    // stat would follow the link and report the target; lstat shows that the link itself was
    // moved.
    ASSERT_EQ(::lstat(link.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(dir / "target.txt"), "kept");
}

TEST(FreedesktopTrash, RefusesWhatIsNoPlainPathOrAlreadyInATrash) {
    TempDir dir;
    auto trash = trashIn(dir);
    dir.write("work/x", "x");
    // work/../work/x leads to the file just written, so its refusal rests on the spelling, and the
    // file must still be there after the loop.
    for (const std::string& path :
         std::vector<std::string>{"work/x", "relative/x", "/", dir / "work/../work/x", dir / "missing"}) {
        TrashedItem placed;
        EXPECT_FALSE(trash.moveToTrash(path, &placed).ok()) << path;
    }
    EXPECT_TRUE(exists(dir / "work/x"));
    dir.write("share/Trash/files/y", "y");
    EXPECT_FALSE(trash.moveToTrash(dir / "share/Trash/files/y", nullptr).ok());
}

TEST(FreedesktopTrash, OnAnotherFileSystemTheItemGoesToTheTrashAtItsTopWithAPathFromThere) {
    TempDir dir;
    OtherFileSystem other(dir.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system to try";
    // The temp folder on the other file system stands for its top.
    auto trash = trashIn(dir, [&](const std::string&) { return std::optional<std::string>(other.path()); });
    ASSERT_EQ(sh("mkdir -p '" + other.path() + "/proj' && echo hi > '" + other.path() + "/proj/out file'"), 0);
    TrashedItem placed;
    ASSERT_TRUE(trash.moveToTrash(other.path() + "/proj/out file", &placed).ok());
    std::string bin = other.path() + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(placed.path, bin + "/files/out file");
    EXPECT_EQ(modeOf(bin), 0700u);
    // Both line breaks are part of the search, so it matches the whole line and an absolute path
    // would not fit: the top is cut off and proj/out file is left, encoded.
    EXPECT_NE(slurp(bin + "/info/out file.trashinfo").find("\nPath=proj/out%20file\n"), std::string::npos);
    EXPECT_FALSE(exists(dir / "share/Trash/files/out file"));
    // Emptying takes the item and its info.
    ASSERT_TRUE(trash.empty(placed).ok());
    EXPECT_FALSE(exists(placed.path));
    EXPECT_FALSE(exists(placed.info));
}

TEST(FreedesktopTrash, NeverCopiesAcrossFileSystems) {
    TempDir dir;
    OtherFileSystem other(dir.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system to try";
    // A wrong top on the temp folder's file system: the item would have to be copied there.
    auto trash = trashIn(dir, [&](const std::string&) { return std::optional<std::string>(dir / "top"); });
    ASSERT_EQ(sh("mkdir -p '" + dir / "top" + "' && echo hi > '" + other.path() + "/big'"), 0);
    auto moved = trash.moveToTrash(other.path() + "/big", nullptr);
    EXPECT_FALSE(moved.ok());
    EXPECT_NE(moved.why().find("another file system"), std::string::npos) << moved.why();
    EXPECT_EQ(slurp(other.path() + "/big"), "hi\n");
    // ls -A prints nothing when the folder is absent and when it is empty, so not even a files or
    // info folder may remain from the refused move.
    EXPECT_EQ(shOut("ls -A '" + dir / "top" + "/.Trash-" + std::to_string(::getuid()) + "' 2>/dev/null"), "");
}

TEST(FreedesktopTrash, EmptyingRemovesTheItemAndItsInfoAndRefusesEverythingElse) {
    TempDir dir;
    auto trash = trashIn(dir);
    dir.write("work/cache/deep/f", "x");
    TrashedItem placed;
    ASSERT_TRUE(trash.moveToTrash(dir / "work/cache", &placed).ok());
    dir.write("work/other", "o");
    dir.write("share/Trash/info/other.trashinfo", "x");
    // The fourth path begins like an item in the trash, but three steps up from share/Trash/files
    // is the temp folder, so it ends at work/other. The last one names the real item, but
    // relative.
    for (std::string path : {dir / "work/other", dir / "share/Trash/info/other.trashinfo", dir / "share/Trash/files",
                             dir / "share/Trash/files/../../../work/other", std::string("share/Trash/files/cache")}) {
        TrashedItem elsewhere = placed;
        elsewhere.path = path;
        EXPECT_FALSE(trash.empty(elsewhere).ok()) << path;
    }
    EXPECT_TRUE(exists(dir / "work/other"));
    EXPECT_EQ(trash.look(placed), Trash::Presence::same);
    EXPECT_EQ(placed.deletionDate, FreedesktopTrash::dateText(deletedAt));
    ASSERT_TRUE(trash.empty(placed).ok());
    EXPECT_FALSE(exists(placed.path));
    EXPECT_FALSE(exists(placed.info));
}

TEST(FreedesktopTrash, KnowsItsFoldersAndEncodesPaths) {
    EXPECT_TRUE(FreedesktopTrash::inTrashFolder("/home/u/.local/share/Trash/files/x", "/home/u/.local/share/Trash"));
    EXPECT_TRUE(FreedesktopTrash::inTrashFolder("/mnt/d/.Trash-1000/files/x", "/h/Trash"));
    // A name that begins like a trash is not enough: the suffix old is no number, TrashX is a
    // different folder from Trash, and the trash folder is not inside itself.
    EXPECT_FALSE(FreedesktopTrash::inTrashFolder("/mnt/d/.Trash-old/files/x", "/h/Trash"));
    EXPECT_FALSE(FreedesktopTrash::inTrashFolder("/home/u/.local/share/TrashX/x", "/home/u/.local/share/Trash"));
    EXPECT_FALSE(FreedesktopTrash::inTrashFolder("/home/u/.local/share/Trash", "/home/u/.local/share/Trash"));
    // Encoding works on UTF-8 bytes, so ü turns into the two bytes C3 BC, while slashes and ~ _ -
    // . stay as they are.
    EXPECT_EQ(FreedesktopTrash::percentEncoded("/a b/ü%#~x_y-z.c"), "/a%20b/%C3%BC%25%23~x_y-z.c");
}
