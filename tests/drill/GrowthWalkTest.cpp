// The growth walk over small real trees: depth-cut parts, new bytes, hard links, the deadline.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "drill/GrowthWalk.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;

// Decades ahead, so a slow machine can't cut short the tests that check sizes.
const Date kFarFuture{4'000'000'000};

// Sizes are expected as the disk holds them, not as written: st_blocks counts units of 512 bytes,
// so 5000 bytes on a disk with 4096-byte blocks take 16 units, 8192 bytes.
std::int64_t blocksOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// The file lies five levels down. Its bytes are added to each of the first three folders above it,
// and a/b/c/d gets no part of its own.
TEST(GrowthWalk, ADeepFileCountsUnderTheFirstThreeLevelsOnly) {
    TempDir dir;
    auto file = dir.write("t/a/b/c/d/e.txt", std::string(5000, 'x'));
    // Counting from Date{0} makes every file new, so new bytes equal allocated ones.
    auto walk = GrowthWalk::measure(dir / "t", Date{0}, false, 3, kFarFuture);
    const auto size = blocksOf(file);
    // The sum is the file's alone: the blocks of the folders themselves aren't in it.
    EXPECT_EQ(walk.allocated, size);
    EXPECT_EQ(walk.new_, size);
    std::map<std::string, GrowthWalk::Part> expected{
        {"a", {size, size}}, {"a/b", {size, size}}, {"a/b/c", {size, size}}};
    EXPECT_EQ(walk.parts, expected);
    EXPECT_FALSE(walk.partial);
    EXPECT_TRUE(walk.lastRead.has_value());
}

TEST(GrowthWalk, OldFilesAreNotNewAndShallowCountsOnlyTheFolderItself) {
    TempDir dir;
    auto top = dir.write("t/top", std::string(5000, 'x'));
    dir.write("t/sub/deep", std::string(5000, 'y'));
    // A start one hour ahead makes the files just written old. The true keeps the walk to the
    // folder's own files, so sub/deep adds neither bytes nor a part.
    auto walk = GrowthWalk::measure(dir / "t", Date::now() + 3600, true, 3, kFarFuture);
    EXPECT_EQ(walk.allocated, blocksOf(top));
    EXPECT_EQ(walk.new_, 0);
    EXPECT_EQ(walk.parts.size(), 1u);
    EXPECT_TRUE(walk.parts.count("top"));
}

TEST(GrowthWalk, HardLinksCountOnceAndNotAsPrivate) {
    TempDir dir;
    auto one = dir.write("t/one", std::string(8000, 'x'));
    // Two names for one file: adding up both would double the bytes.
    ASSERT_EQ(::link(one.c_str(), (dir / "t/two").c_str()), 0);
    auto walk = GrowthWalk::measure(dir / "t", Date{0}, false, 3, kFarFuture);
    EXPECT_EQ(walk.allocated, blocksOf(one));
    // Deleting one name frees nothing while the other remains, so none of it counts as private.
    EXPECT_EQ(walk.privateBytes, 0);
}

TEST(GrowthWalk, MissingPathAndSingleFile) {
    TempDir dir;
    EXPECT_EQ(GrowthWalk::measure(dir / "none", Date{0}, false, 3, Date{0}), GrowthWalk{});
    auto file = dir.write("f", std::string(5000, 'x'));
    // The deadline is long past, yet a single file is still measured in full.
    auto walk = GrowthWalk::measure(file, Date{0}, false, 3, Date{0});
    EXPECT_EQ(walk.allocated, blocksOf(file));
    EXPECT_EQ(walk.new_, blocksOf(file));
    // Parts are named relative to the measured path, so a file by itself has none.
    EXPECT_TRUE(walk.parts.empty());
    EXPECT_TRUE(walk.lastRead.has_value());
}

// The deadline doesn't stop a walk that fits in one batch: 200 entries are cut short, 20 are not.
TEST(GrowthWalk, ATreeLargerThanABatchWithAPastDeadlineIsPartialASmallOneIsNot) {
    TempDir dir;
    sh("cd '" + dir.path() +
       "' && mkdir big small && for i in $(seq 1 100); do mkdir big/d$i; echo x > big/d$i/f; done"
       " && for i in $(seq 1 10); do mkdir small/d$i; echo x > small/d$i/f; done");
    auto past = Date::now() - 10;
    EXPECT_TRUE(GrowthWalk::measure(dir / "big", Date{0}, false, 3, past).partial);
    auto small = GrowthWalk::measure(dir / "small", Date{0}, false, 3, past);
    EXPECT_FALSE(small.partial);
    // Ten folders and the one file in each.
    EXPECT_EQ(small.parts.size(), 20u);
}

// Builds a walk without a disk. The total is given apart from the parts, because leaf() weighs the
// top level against it.
GrowthWalk withParts(std::int64_t total, std::map<std::string, std::int64_t> news) {
    GrowthWalk walk;
    walk.new_ = total;
    for (auto& [key, n] : news) walk.parts[key] = {n, n};
    return walk;
}

// In the last case a/node_modules holds 89 of a's 90, about 99 %, which would stop the descent at
// a if the name didn't win.
TEST(GrowthWalk, LeafFollowsTheGrowthDownAndStopsAt95PercentOrARebuildableName) {
    EXPECT_EQ(withParts(0, {{"a", 0}}).leaf(0.6), "");
    // Neither half reaches 60 %, so the answer is empty: the growth belongs to the walked folder
    // itself.
    EXPECT_EQ(withParts(100, {{"a", 50}, {"b", 50}}).leaf(0.6), "");
    // a holds 70 %, a/b 65 % of a's: the plain descent reaches a/b.
    EXPECT_EQ(withParts(100, {{"a", 70}, {"a/b", 46}, {"a/c", 24}}).leaf(0.6), "a/b");
    // a/b holds 96 % of a's: the second descent stops at a.
    EXPECT_EQ(withParts(100, {{"a", 70}, {"a/b", 68}, {"a/c", 2}}).leaf(0.6), "a");
    // A rebuildable name on the plain path wins, at its depth.
    EXPECT_EQ(withParts(100, {{"a", 90}, {"a/node_modules", 89}, {"a/node_modules/x", 88}}).leaf(0.6),
              "a/node_modules");
}

}  // namespace
}  // namespace tolvar
