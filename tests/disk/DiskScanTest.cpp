/*
 * Runs the disk scan on real folders, repositories and processes under a temporary home, then
 * checks the report and what the scan leaves in the size cache. The cache is passed in and changed
 * by the run, so it carries measured sizes to the next run and counts the folder walks that were
 * needed. Worktrees are found from the session folders given, and a sleeping child process shows
 * which of them is in use. The last test needs no disk and checks how a report is turned into a
 * map of sizes by path.
 */
#include "disk/DiskScan.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "WorktreeRepo.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A sleeping child working in the given folder; killed and reaped at the end.
class Sleeper {
public:
    // The working folder is what ties the process to a worktree, so a child changes folder and the
    // test process stays where it is. The folder name is captured by value, and the callback
    // answers false if the change fails.
    explicit Sleeper(const std::string& folder)
        : pid_(startProgram({"/bin/sleep", "600"}, [folder] { return ::chdir(folder.c_str()) == 0; })) {}
    // waitpid blocks until the child is gone, so no zombie is left and the folder has no user when
    // the repository, declared earlier in the test, is torn down.
    ~Sleeper() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

class DiskScanTest : public ::testing::Test {
protected:
    // Must stay above homeEnv, which reads its path. Members are destroyed in reverse order, so
    // HOME is put back before the folder goes.
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    // Unset for each test, so a value from the caller's environment can't add the timing line to
    // the output.
    ScopedEnv profile{"TOLVAR_PROFILE", std::nullopt};
    // The real clock, since the files of these tests get their times from the system.
    const Date now = Date::now();
};

}  // namespace

// The pip folder with 80 MB becomes a spot and the npm folder with 40 MB doesn't, so the floor
// lies between them. Both are measured and cached all the same, which spares the next run a walk
// through the small one.
TEST_F(DiskScanTest, MeasuresTheKnownFoldersThatExistAndKeepsSmallOnesInTheCacheOnly) {
    // fallocate makes the files take up their 80 and 40 MB at once, without writing the data.
    ASSERT_EQ(sh("mkdir -p " + home / ".cache/pip" + " " + home / ".npm/_cacache" + " && fallocate -l 80M " +
                 home / ".cache/pip/w.bin" + " && fallocate -l 40M " + home / ".npm/_cacache/c.bin"),
              0);
    SizeCache cache;
    const std::string gone = home / "gone";
    cache.entries[gone] = SizeCache::Entry{1, 1, now, 1};
    // A key can also be a path, a zero byte and more text. Such an entry belongs to the folder
    // before the zero byte and must go with it. The byte is made with a count, since the literal
    // "\0" would convert to an empty string.
    cache.entries[gone + std::string(1, '\0') + "rest"] = SizeCache::Entry{1, 1, now, 1};

    const DiskReport report = DiskScan::run(cache, std::vector<std::string>{}, now);
    EXPECT_EQ(report.at, now);
    EXPECT_GE(report.seconds, 0);
    ASSERT_EQ(report.spots.size(), 1u);
    const auto& spot = report.spots[0];
    EXPECT_EQ(spot.name, "pip cache");
    EXPECT_EQ(spot.path, "~/.cache/pip");
    EXPECT_EQ(spot.kind, "rebuildable");
    // 80 / 1024 is about 0.078 GB, and the tolerance of 0.005 is about 5 MB.
    EXPECT_NEAR(spot.gb, 80.0 / 1024, 0.005);
    EXPECT_TRUE(spot.privateGB);
    EXPECT_TRUE(report.worktrees.empty()) << "no session folders, no repositories";
    // The small folder is measured and kept; the entries of the folder that is gone are dropped.
    EXPECT_TRUE(cache.entries.count(home / ".npm/_cacache"));
    // This checks the plain key. The count of 2 on the next line shows that the longer key went as
    // well, as the two measured folders fill it.
    EXPECT_FALSE(cache.entries.count(gone));
    EXPECT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.walks, 2);

    // At once again: everything from the saved sizes.
    SizeCache again = cache;
    // The copy keeps the saved sizes and starts its count at zero. With the same time given, no
    // entry has aged, so both folders are answered without a walk.
    again.walks = 0;
    EXPECT_EQ(DiskScan::run(again, std::vector<std::string>{}, now).spots, report.spots);
    EXPECT_EQ(again.walks, 0);
}

// Just quiet is given as a session folder, yet all three worktrees are found, so the scan goes
// from one worktree to the others of its repository. A process in a subfolder counts as working in
// cart; the one in the main repository makes no worktree in use.
TEST_F(DiskScanTest, FindsTheWorktreesOfTheSessionsFoldersAndWhoWorksInThem) {
    WorktreeRepo repo;
    const std::string used = repo.add("cart", true);
    const std::string sibling = repo.add("cart2", false);
    const std::string quiet = repo.add("quiet", true);
    ASSERT_EQ(sh("mkdir -p " + WorktreeRepo::q(used + "/src")), 0);
    Sleeper inSubfolder(used + "/src");
    Sleeper inRepo(repo.repo);

    SizeCache cache;
    const DiskReport report = DiskScan::run(cache, std::vector<std::string>{quiet}, now);
    ASSERT_EQ(report.worktrees.size(), 3u);
    std::map<std::string, Worktree> byName;
    // Looking up a missing name would quietly add an empty worktree, so the count is asserted
    // before.
    for (const auto& w : report.worktrees) byName[w.name()] = w;
    EXPECT_TRUE(byName["cart"].inUse);
    EXPECT_EQ(byName["cart"].runsInside, "sleep");
    EXPECT_FALSE(byName["cart2"].inUse) << "a sibling whose name merely begins with the worktree's";
    EXPECT_FALSE(byName["quiet"].inUse);
    EXPECT_TRUE(cache.trees.count(quiet));
    // Largest first, with equal sizes allowed. Starting at 1 keeps i - 1 from wrapping around.
    for (std::size_t i = 1; i < report.worktrees.size(); ++i)
        EXPECT_GE(report.worktrees[i - 1].gb(), report.worktrees[i].gb());
    (void)sibling;
}

// An empty value switches the line on just as any other would, and the unset variable prints
// nothing at all.
TEST_F(DiskScanTest, ThePresenceOfTheProfileVariableAloneAddsTheTimingLine) {
    SizeCache cache;
    for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        // Lives for one turn of the loop, then restores the unset state that the fixture made.
        ScopedEnv set("TOLVAR_PROFILE", value);
        testing::internal::CaptureStdout();
        (void)DiskScan::run(cache, std::vector<std::string>{}, now);
        const std::string out = testing::internal::GetCapturedStdout();
        if (value)
            EXPECT_TRUE(out.starts_with("PROFILE disk: folders ") && out.find(" s, sizes ") != std::string::npos &&
                        out.ends_with(" s\n"))
                << out;
        else
            EXPECT_EQ(out, "");
    }
}

// The two spots at /x/wt have 1 and 2 GB and the group has 7.5, which is the size given. Sizes of
// one path are never added up.
TEST(DiskScanSizes, AGroupWinsOverASpotOfTheSamePath) {
    DiskReport r(Date::fromSeconds(1'750'000'000));
    r.spots = {DiskReport::Spot{"a", "/x/wt", "rebuildable", 1, 1}, DiskReport::Spot{"b", "/x/wt", "packages", 2, 2},
               DiskReport::Spot{"c", "~/.cache/pip", "rebuildable", 3, 3}};
    r.groupList = {DiskReport::Group{"shop worktrees", "/x/wt", 4, 7.5}};
    EXPECT_EQ(DiskScan::sizes(r), (std::map<std::string, double>{{"/x/wt", 7.5}, {"~/.cache/pip", 3}}));
    // Without the group the first spot at the path wins: 1 GB, not the 2 GB of the later one.
    r.groupList.clear();
    EXPECT_EQ(DiskScan::sizes(r), (std::map<std::string, double>{{"/x/wt", 1}, {"~/.cache/pip", 3}}));
}
