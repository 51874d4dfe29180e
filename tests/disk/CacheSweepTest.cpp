// Clearing the listed caches on a temp tree: what a mount inside a cache holds is never deleted,
// and the answer says what was kept.
#include <gtest/gtest.h>

#include "BindMount.hpp"
#include "TempHome.hpp"
#include "disk/CacheSweep.hpp"
#include "foundation/Files.hpp"

namespace tolvar {
namespace {

using test::TempDir;

TEST(CacheSweep, AMountInsideACacheKeepsItsFilesAndTheAnswerSaysSo) {
    TempDir home, outside;
    auto theirs = outside.write("one", "not a cache");
    home.write("work/cache/old/blob", std::string(8192, 'x'));
    home.write("work/cache/mnt/.placeholder", "");
    auto mountPoint = home / "work/cache/mnt";
    test::BindMount mount(outside.path(), mountPoint);
    if (!mount.mounted()) GTEST_SKIP() << "bind mounts need root";
    auto sweep = CacheSweep::plan({home / "work/cache"}, {}, "test");
    ASSERT_EQ(sweep.toEmpty, std::vector<std::string>{home / "work/cache"});
    auto result = sweep.run(home.path(), 0);
    EXPECT_TRUE(fileExists(theirs));
    EXPECT_FALSE(fileExists(home / "work/cache/old"));
    EXPECT_EQ(result.kept, std::vector<std::string>{mountPoint});
    EXPECT_GT(result.tookGB, 0) << "what went before the mount point still counts";
    auto text = CacheSweep::text(result);
    EXPECT_NE(text.find("Kept " + mountPoint + " and everything under it: another file system is mounted there"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace tolvar
