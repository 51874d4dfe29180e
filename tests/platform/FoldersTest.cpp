#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BindMount.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/FileReader.hpp"
#include "platform/Folders.hpp"

using namespace tolvar;
using namespace tolvar::test;

TEST(Folders, ListsInNameOrderWithLinksMarked) {
    TempDir dir;
    dir.write("b/file", "x");
    dir.write("a", "x");
    ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "c").c_str()), 0);
    auto entries = folders::list(dir.path());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_FALSE(entries[0].directory);
    EXPECT_TRUE(entries[1].directory);
    EXPECT_FALSE(entries[1].link);
    EXPECT_TRUE(entries[2].directory) << "a link to a folder leads to a folder";
    EXPECT_TRUE(entries[2].link);
    EXPECT_TRUE(folders::list(dir / "missing").empty());
}

TEST(Folders, WalksRegularFilesWithoutFollowingLinks) {
    TempDir dir, outside;
    dir.write("one", "12345");
    dir.write("sub/deeper/two", "123");
    outside.write("big", std::string(1000, 'x'));
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "sub/out").c_str()), 0);
    std::vector<std::string> seen;
    EXPECT_TRUE(folders::walk(dir.path(), [&](const folders::WalkedFile& f) { seen.push_back(f.path); }));
    EXPECT_EQ(seen, (std::vector<std::string>{dir / "one", dir / "sub/deeper/two"}));
    EXPECT_EQ(folders::bytesBelow(dir.path()), 8);
    EXPECT_EQ(folders::bytesBelow(dir / "missing"), 0);
    EXPECT_FALSE(folders::walk(dir / "missing", [](const folders::WalkedFile&) {}));
}

TEST(Folders, RemovesATreeButNeverThroughALink) {
    TempDir dir, outside;
    auto kept = outside.write("precious", "keep me");
    dir.write("home/proj/session/a/b", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "home/proj/session/link").c_str()), 0);
    std::string home = dir / "home";
    EXPECT_TRUE(folders::removeItem(dir / "home/proj/session", home).ok());
    EXPECT_FALSE(fileExists(dir / "home/proj/session"));
    EXPECT_TRUE(fileExists(kept)) << "the link went, not what it pointed at";

    for (const auto& path : {std::string("/"), home, home + "/", home + "/proj", std::string("relative/x"),
                             home + "/proj/../proj/x", home + "/./proj/x"}) {
        auto refused = folders::removeItem(path, home);
        EXPECT_FALSE(refused.ok()) << path;
        EXPECT_FALSE(refused.why().empty());
    }
    EXPECT_TRUE(fileExists(home + "/proj"));
}

// A bind mount of a folder on the same file system: only the mount table tells it apart.
TEST(Folders, RemovalKeepsAMountPointInsideWithEverythingUnderItAndSaysSo) {
    struct Case {
        const char* remove;
        bool inside;
    };
    for (const auto& c : std::vector<Case>{{"home/proj/cache", true}, {"home/proj/cache/mnt", false}}) {
        TempDir dir, outside;
        auto precious = outside.write("deep/precious", "keep me");
        dir.write("home/proj/cache/mnt/.keep", "");
        dir.write("home/proj/cache/sub/old", "x");
        auto mountPoint = dir / "home/proj/cache/mnt";
        BindMount mount(outside.path(), mountPoint);
        if (!mount.mounted()) GTEST_SKIP() << "bind mounts need root";
        auto removal = folders::removeItem(dir / c.remove, dir / "home");
        EXPECT_FALSE(removal.ok()) << c.remove;
        EXPECT_EQ(removal.kept, std::vector<std::string>{mountPoint}) << c.remove;
        EXPECT_EQ(removal.why(),
                  "Kept " + mountPoint + " and everything under it: another file system is mounted there");
        EXPECT_TRUE(fileExists(precious)) << c.remove;
        EXPECT_TRUE(fileExists(outside / "deep")) << c.remove;
        EXPECT_EQ(fileExists(dir / "home/proj/cache/sub"), !c.inside) << "the rest goes";
    }
}

TEST(Folders, KeptMountPointsAreNamedInOneSentence) {
    EXPECT_EQ(folders::keptMountsWords({"/a", "/b"}),
              "Kept /a, /b and everything under them: other file systems are mounted there");
}

TEST(FileReader, ReadsPartsOfRegularFilesOnly) {
    TempDir dir;
    auto path = dir.write("f", "0123456789");
    FileReader file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.read(2, 3), "234");
    EXPECT_EQ(file.read(8, 100), "89");
    EXPECT_EQ(file.read(20, 5), "");
    EXPECT_FALSE(FileReader(dir.path()).isOpen());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(FileReader(dir / "fifo").isOpen()) << "never blocks on a FIFO";
}
