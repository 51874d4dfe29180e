#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;
using tolvar::test::TempDir;
using tolvar::test::shOut;

TEST(Files, ReadsAndDatesThroughTheBoundedRead) {
    TempDir dir;
    std::string f = dir.write("status.json", "two");
    EXPECT_EQ(readFile(f), "two");
    EXPECT_FALSE(readFile(f, 2)) << "larger than asked for: nothing";
    EXPECT_FALSE(readFile(dir / "nope"));
    EXPECT_TRUE(lastModified(f));
    EXPECT_FALSE(lastModified(dir / "nope"));
    ASSERT_EQ(::symlink((dir / "nope").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(fileExists(dir / "dangling"));
    EXPECT_FALSE(isDirectory(dir / "dangling"));
    EXPECT_TRUE(isDirectory(dir.path()));
}

TEST(Files, ADamagedStoreIsMovedAsideWholeAndASoundOrMissingOneStays) {
    TempDir dir;
    std::string store = dir / "work-cards.json";
    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: no file
        std::size_t limit;
        bool decodes;
        bool movedAside;
    } cases[] = {
        {"missing", std::nullopt, 100, false, false},
        {"sound", "[1,2]", 100, true, false},
        {"does not decode", "[1,", 100, false, true},
        {"too large to read", "[1,2]", 3, false, true},
    };
    for (const auto& c : cases) {
        shOut("rm -f " + store + " " + asidePath(store));
        dir.write("work-cards.json.unreadable", "an older damaged one");
        if (c.content) dir.write("work-cards.json", *c.content, 0600);
        FileRead read = readBounded(store, c.limit);
        ASSERT_TRUE(moveAsideIfDamaged(store, read, c.decodes)) << c.what;
        EXPECT_EQ(fileExists(store), c.content && !c.movedAside) << c.what;
        EXPECT_EQ(readFile(asidePath(store)), c.movedAside ? *c.content : "an older damaged one") << c.what;
    }
    EXPECT_EQ(asidePath(store), dir / "work-cards.json.unreadable");
}
