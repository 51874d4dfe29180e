#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"

using namespace tolvar;

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTempFile) {
    tolvar::test::TempDir dir;
    std::string f = dir / "status.json";
    ASSERT_TRUE(writeFileAtomically(f, "one", 0600));
    ASSERT_TRUE(writeFileAtomically(f, "two", 0600));
    EXPECT_EQ(*readFile(f), "two");
    struct stat st{};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tolvar::test::shOut("ls -A " + dir.path()), "status.json\n");
    EXPECT_FALSE(writeFileAtomically(dir / "missing/x.json", "x"));
    EXPECT_TRUE(lastModified(f));
    EXPECT_FALSE(lastModified(dir / "nope"));
}
