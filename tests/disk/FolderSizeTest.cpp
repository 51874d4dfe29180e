// Folder measuring over small real trees: allocated blocks, hard links once, links never followed,
// names skipped at depth, and what cannot be read counted as nothing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "TempHome.hpp"
#include "disk/FolderSize.hpp"
#include "platform/dispatch/UtilityPool.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;

constexpr std::int64_t MiB = 1 << 20;

// The expected size is read with lstat, so a link is measured itself and not its target. Linux
// counts st_blocks in units of 512 bytes whatever the file system's block size. A failure gives
// -1, which no real size equals.
std::int64_t blocksOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// fallocate reserves real blocks without writing data, and its M suffix means MiB. A failed
// assertion here leaves only this helper, not the calling test.
void allocate(const std::string& path, int mib) {
    ASSERT_EQ(sh("fallocate -l " + std::to_string(mib) + "M '" + path + "'"), 0);
}

TEST(FolderSize, AFallocatedFileCountsItsAllocatedBlocks) {
    TempDir dir;
    sh("mkdir -p '" + dir / "a/b" + "'");
    allocate(dir / "a/b/big", 3);
    auto size = FolderSize::measure(dir.path());
    // The sum is exact, so blocks that the file system may give the folders themselves must not be
    // added.
    EXPECT_EQ(size.allocated, 3 * MiB);
    EXPECT_EQ(size.privateBytes, 3 * MiB);  // no clones here: private equals allocated
    EXPECT_EQ(FolderSize::measure(dir / "a/b/big"), (FolderSize{3 * MiB, 3 * MiB}));
    // A GB is 2^30 bytes here, not 10^9.
    EXPECT_DOUBLE_EQ((FolderSize{1 << 30, 0}.allocatedGB()), 1.0);
}

TEST(FolderSize, HardLinksCountOnceAndNeverAsPrivate) {
    TempDir dir;
    allocate(dir / "one", 2);
    ASSERT_EQ(::link((dir / "one").c_str(), (dir / "two").c_str()), 0);
    EXPECT_EQ(FolderSize::measure(dir.path()), (FolderSize{2 * MiB, 0}));
    // Measured alone, the file still has a link count of 2. Its blocks count as allocated but not
    // as private, since removing this one name would free nothing.
    EXPECT_EQ(FolderSize::measure(dir / "one"), (FolderSize{2 * MiB, 0}));
}

TEST(FolderSize, ALinkToABigFolderCountsOnlyTheLink) {
    TempDir dir;
    sh("mkdir -p '" + dir / "big" + "' '" + dir / "look" + "'");
    allocate(dir / "big/data", 4);
    ASSERT_EQ(::symlink((dir / "big").c_str(), (dir / "look/link").c_str()), 0);
    // A short link may take no blocks at all, depending on the file system, so the expected size
    // is read from the link and not written as a number.
    auto linkBlocks = blocksOf(dir / "look/link");
    EXPECT_EQ(FolderSize::measure(dir / "look").allocated, linkBlocks);
    EXPECT_EQ(FolderSize::measure(dir / "look/link").allocated, linkBlocks);
}

TEST(FolderSize, SkippedNamesAtEveryDepthButNeverTheStart) {
    TempDir dir;
    sh("mkdir -p '" + dir / "app/node_modules/x" + "' '" + dir / "app/deep/node_modules" + "'");
    allocate(dir / "app/node_modules/x/f", 1);
    allocate(dir / "app/deep/node_modules/g", 1);
    allocate(dir / "app/deep/keep", 1);
    const std::set<std::string> skip{"node_modules"};
    // Both node_modules folders, one directly under app and one under deep, are left out, so only
    // keep counts. The next line starts at a folder of the skipped name and still finds f.
    EXPECT_EQ(FolderSize::measure(dir / "app", skip).allocated, 1 * MiB);
    EXPECT_EQ(FolderSize::measure(dir / "app/node_modules", skip).allocated, 1 * MiB);
    EXPECT_EQ(FolderSize::measure(dir / "app").allocated, 3 * MiB);
}

TEST(FolderSize, AMissingPathMeasuresNothing) {
    TempDir dir;
    EXPECT_EQ(FolderSize::measure(dir / "nothing-here"), FolderSize{});
}

// Unreadable folders need a user the permissions apply to; as root the child becomes nobody.
TEST(FolderSize, AnUnreadableFolderCountsAsNothingAndTheRestStillCounts) {
    TempDir dir;
    sh("mkdir -p '" + dir / "t/locked" + "'");
    allocate(dir / "t/open", 1);
    allocate(dir / "t/locked/hidden", 2);
    // The outer folders and the open file are opened to other users, because the child may run as
    // one; only locked must stop it.
    sh("chmod 755 '" + dir.path() + "' '" + dir / "t" + "'; chmod 644 '" + dir / "t/open" + "'; chmod 000 '" +
       dir / "t/locked" + "'");
    // The child has its own copy of memory, so its figures come back through a pipe.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root ignores permission bits, so they are given up first. The group must go before the
        // user, as the right to change it is lost with root.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto size = FolderSize::measure(dir / "t");
        // The child leaves through _exit, so that it neither runs the destructor of dir, which the
        // parent still uses, nor goes on with the test program.
        std::int64_t out[2] = {size.allocated, size.privateBytes};
        ssize_t written = ::write(channel[1], out, sizeof out);
        ::_exit(written == sizeof out ? 0 : 3);
    }
    ::close(channel[1]);
    // The parent has closed its writing end above, so if the child dies without writing, read
    // returns 0 instead of waiting forever.
    std::int64_t got[2] = {-1, -1};
    ssize_t n = ::read(channel[0], got, sizeof got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The permissions come back before the assertions, which may leave the test early, so that the
    // folder can be entered again for clean-up.
    sh("chmod 700 '" + dir / "t/locked" + "'");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got[0], 1 * MiB);
    EXPECT_EQ(got[1], 1 * MiB);
}

// The whole line is returned, tab included, as the caller compares it with "Threads:\t1". If it is
// not found, the empty string makes that comparison fail.
std::string threadsLine() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return line;
    return "";
}

// In a fresh child, so that no other test's threads count: measuring one tree starts no thread.
TEST(FolderSize, OneTreeIsWalkedOnTheCallersThreadAlone) {
    TempDir dir;
    // Eight folders with two small files each make the 16 files of the expected sum, with enough
    // branches to tempt a parallel walk.
    sh("cd '" + dir.path() +
       "' && for i in 1 2 3 4 5 6 7 8; do mkdir -p d$i/e/f; echo x > d$i/e/f/a; echo y > d$i/b; done");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        // fork copies only the calling thread, so the count must be 1 here even if the test
        // program had more. The alarm set above ends a hung child by signal, which the parent sees
        // as no normal exit.
        const auto before = threadsLine();
        auto size = FolderSize::measure(dir.path());
        const bool counted = size.allocated == 16 * blocksOf(dir / "d1/b");
        ::_exit(before == "Threads:\t1" && threadsLine() == before ? (counted ? 0 : 4) : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: wrong sum, 5: a thread was started";
}

TEST(FolderSize, ManyTreesAreMeasuredSideBySideInTheirOrder) {
    TempDir dir;
    allocate(dir.write("a/x", ""), 1);
    allocate(dir.write("b/y/z", ""), 2);
    UtilityPool pool(3, "test.many");
    // The paths are neither sorted nor all present. Each result must stay at its path's index, and
    // the missing one keeps its place with zeros.
    auto sizes = measureEach({dir / "b", dir / "none", dir / "a"}, &pool);
    EXPECT_EQ(sizes,
              (std::vector<FolderSize>{FolderSize::measure(dir / "b"), FolderSize{}, FolderSize::measure(dir / "a")}));
    EXPECT_EQ(sizes[0].allocated, 2 * MiB);
    // With no paths, the answer is empty and no pool is needed.
    EXPECT_TRUE(measureEach({}).empty());
}

TEST(FreedWords, TheRiseOrWhatTheItemsTook) {
    struct Case {
        double took;
        std::optional<double> rose;
        const char* words;
    };
    // When the rise is known it is the figure told, as in 9.0 for files of 10. A rise far below
    // what the files took gets the longer explanation, but 0.4 against 0 is too small for that.
    // Without a rise, what the items took is told.
    for (const auto& c : std::vector<Case>{
             {10, 9, "9.0 GB freed"},
             {10, 2, "free space rose 2.0 GB (the files took 10.0 GB, but most of it was shared with other copies)"},
             {0.4, 0, "0.0 GB freed"},
             {3, std::nullopt, "3.0 GB freed"}})
        EXPECT_EQ(freedWords(c.took, c.rose), c.words) << c.took;
}

TEST(MeasuredRise, NoEarlierReadingAnswersAbsentAndAFallAnswersZero) {
    EXPECT_EQ(measuredRise(std::nullopt, 1000), std::nullopt);  // would hang the test if it waited
    // The earlier reading is larger than the free space of a real disk, so the difference is
    // negative and is held at 0. The second argument is 0 here to avoid waiting.
    EXPECT_EQ(measuredRise(1e12, 0), 0.0);
    EXPECT_TRUE(realFreeGB("/").has_value());
    EXPECT_FALSE(realFreeGB("/no/such/volume/here").has_value());
}

}  // namespace
}  // namespace tolvar
