/*
 * Builds reports from hand-made worktrees at a fixed time and checks the lists derived from them:
 * finished, removable, kept and grouped worktrees, then the slim copy that goes into status.json.
 * Two helpers make a plain merged worktree, and each test changes the few fields that move it from
 * one list to another. A stored kept list or group list takes the place of the computed one, and
 * the slim copy depends on this because it has lost most of the worktrees the lists came from. The
 * last test sends a slim report through a saved status record and back.
 */
#include "disk/DiskReport.hpp"

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/FileIO.hpp"
#include "platform/PathNames.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

// A fixed time instead of the clock, so the ages of the worktrees below are the same on each run.
const Date now = Date::fromSeconds(1'750'000'000);

// A worktree last changed two hours ago and created a day ago. The build size goes in as a stored
// total with the list of build folders left empty, which is also the shape a slim report has.
Worktree tree(const std::string& name, bool merged, double builds, double rest = 0) {
    Worktree w;
    w.path = "/w/" + name;
    w.merged = merged;
    w.lastChange = now - 7200;
    w.created = now - 86400;
    w.buildsTotalGB = builds;
    w.restGB = rest;
    return w;
}

// Reduces a list to its names, so that a failed comparison prints words and the order counts too.
std::vector<std::string> names(const std::vector<Worktree>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.name());
    return out;
}

}  // namespace

// The five worktrees differ in one respect each. 0.009 GB of builds is too little for the finished
// list while 0.01 GB is enough, yet both can be removed. A kept .env stops plain removal but
// neither the clearing of builds nor a removal that moves the data away first. The unmerged one is
// in none of the lists, though its builds are the largest.
TEST(DiskReport, FinishedRemovableAndMovingData) {
    DiskReport r(now);
    Worktree small = tree("small", true, 0.009);
    Worktree enough = tree("enough", true, 0.01);
    Worktree noAnswer = tree("noanswer", true, 1);
    // This marker stands in the same list as kept file names but has a stronger effect: together
    // with the changed file it bars the worktree from all three lists, where the .env entry below
    // bars it from one.
    noAnswer.keep = {Worktrees::noAnswer};
    noAnswer.changed = 1;
    Worktree env = tree("env", true, 1);
    env.keep = {".env"};
    r.worktrees = {small, enough, noAnswer, env, tree("open", false, 3)};
    EXPECT_EQ(names(r.finished(now)), (std::vector<std::string>{"enough", "env"}));
    EXPECT_EQ(names(r.removable(now)), (std::vector<std::string>{"small", "enough"}));
    EXPECT_EQ(names(r.removableMovingData(now)), (std::vector<std::string>{"small", "enough", "env"}));
}

// Merged comes before size: a has 1 GB and still follows b and d with 0.5 GB, because it isn't
// merged. b and d tie and stay in input order. "gone" is merged with nothing holding it, so it has
// no row.
TEST(DiskReport, KeptRowsMergedFirstThenLargerFirstStably) {
    DiskReport r(now);
    Worktree a = tree("a", false, 1), b = tree("b", true, 0.5), c = tree("c", true, 2), d = tree("d", true, 0.5);
    b.changed = 2;
    c.inUse = true;
    d.openIn = "Zed";
    r.worktrees = {a, b, c, d, tree("gone", true, 1)};
    EXPECT_EQ(r.kept(now),
              (std::vector<DiskReport::Kept>{
                  {"c", "in use"}, {"b", "2 uncommitted changes"}, {"d", "open in Zed"}, {"a", "not merged yet"}}));
    // The list is present but empty here. A test for emptiness instead of presence would compute
    // the four rows again from the worktrees.
    r.keptList = std::vector<DiskReport::Kept>{};
    EXPECT_TRUE(r.kept(now).empty());  // stored rows, even empty, are the answer
}

// An unset kept list is left out of the JSON, and reading accepts it missing or null. The group
// list is written even when empty, and a report without it is refused.
TEST(DiskReport, ReadsStrictly) {
    DiskReport r(now);
    json j = r;
    EXPECT_FALSE(j.contains("keptList"));
    EXPECT_TRUE(decodeJSON<DiskReport>(j).has_value());
    // The key is erased from a copy, as j must stay whole for the null case below.
    json noGroups = j;
    noGroups.erase("groupList");
    EXPECT_FALSE(decodeJSON<DiskReport>(noGroups).has_value());
    j["keptList"] = nullptr;
    EXPECT_TRUE(decodeJSON<DiskReport>(j).has_value());
}

namespace {

// Takes the project name from the last part of the repository path, so "/src/shop" and
// "/elsewhere/shop" both become "shop". The path is set again because tree() puts its worktrees
// under "/w".
Worktree inRepo(const std::string& repo, const std::string& folder, const std::string& name, double gb) {
    Worktree w = tree(name, true, gb);
    w.repo = repo;
    w.project = lastComponent(repo);
    w.path = folder + "/" + name;
    return w;
}

}  // namespace

// A group is one repository in one parent folder: a and c share both and add up to 2 worktrees
// with 1 + 1.5 = 2.5 GB, while b of the same repository lies elsewhere and stands alone. The
// groups come largest first.
TEST(DiskReport, GroupsByParentFolderLabellingOnlySharedProjectNames) {
    DiskReport r(now);
    r.worktrees = {inRepo("/src/shop", "/src/shop/.claude/worktrees", "a", 1),
                   inRepo("/src/shop", "/home/me/trees", "b", 3),
                   inRepo("/src/shop", "/src/shop/.claude/worktrees", "c", 1.5),
                   inRepo("/src/blog", "/src/blog/.wt", "d", 0.01), inRepo("/elsewhere/shop", "/opt/trees", "e", 0.02)};
    // Three groups are called shop, so each gets its folder in brackets: relative to the
    // repository when inside it, with ~ when under the given home, else in full. The one blog
    // group needs none.
    EXPECT_EQ(r.groups("/home/me"), (std::vector<DiskReport::Group>{
                                        {"shop worktrees (~/trees)", "/home/me/trees", 1, 3},
                                        {"shop worktrees (.claude/worktrees)", "/src/shop/.claude/worktrees", 2, 2.5},
                                        {"shop worktrees (/opt/trees)", "/opt/trees", 1, 0.02},
                                        {"blog worktrees", "/src/blog/.wt", 1, 0.01}}));
    // Equal sizes keep the order first seen.
    DiskReport same(now);
    // Both groups hold 1 GB, so the first one must still be x.
    same.worktrees = {inRepo("/r/x", "/r/x/w", "a", 1), inRepo("/r/y", "/r/y/w", "b", 1)};
    EXPECT_EQ(same.groups("/home/me")[0].name, "x worktrees");
    // Stored groups are the answer.
    r.groupList = {DiskReport::Group{"stored", "/s", 1, 1}};
    // The five worktrees are still in r, so computing would give four groups instead of the stored
    // one.
    EXPECT_EQ(r.groups("/home/me"), r.groupList);
}

// The folder alone can't be the key of a group. In the first case shop gets 2 + 2 = 4 GB and
// flutter_app keeps its 1 GB, though all three worktrees lie in /src/trees. In the second case
// project name and folder are both equal, so a folder label would read the same twice and the
// repository's own path is shown instead.
TEST(DiskReport, WorktreesOfTwoRepositoriesInOneFolderMakeOneGroupEach) {
    struct Case {
        std::vector<Worktree> worktrees;
        std::vector<DiskReport::Group> groups;
    };
    const std::vector<Case> cases = {
        // Two repositories' worktrees side by side: neither group counts the other's.
        {{inRepo("/src/flutter_app", "/src/trees", "a", 1), inRepo("/src/shop", "/src/trees", "b", 2),
          inRepo("/src/shop", "/src/trees", "c", 2)},
         {{"shop worktrees", "/src/trees", 2, 4}, {"flutter_app worktrees", "/src/trees", 1, 1}}},
        // Repositories of one folder name in one folder: told apart by where each repository is.
        {{inRepo("/work/app", "/home/me/trees", "a", 2), inRepo("/home/me/old/app", "/home/me/trees", "b", 1)},
         {{"app worktrees (/work/app)", "/home/me/trees", 1, 2},
          {"app worktrees (~/old/app)", "/home/me/trees", 1, 1}}},
    };
    for (const auto& c : cases) {
        DiskReport r(now);
        r.worktrees = c.worktrees;
        EXPECT_EQ(r.groups("/home/me"), c.groups) << c.groups.front().name;
    }
}

// One worktree of each sort: open is unmerged with 2 GB, done is merged with files to keep, tiny
// is unmerged with almost nothing. Just done stays in the slim copy's worktrees, while the count,
// the groups and the kept rows still speak for the full report.
TEST(DiskReport, SlimKeepsWhatMayBeTidiedAndCutsTheLists) {
    DiskReport r(now);
    Worktree done = inRepo("/src/shop", "/src/shop/wt", "done", 0);
    // inRepo() stored a total of 0. Without it the size comes from the two build folders, 1.5 +
    // 0.5 = 2 GB.
    done.buildsTotalGB.reset();
    done.builds = {
        BuildFolder{"/src/shop/wt/done/node_modules", "shop", "/src/shop/wt/done", "node packages", 1.5, 0, 1.0,
                    std::nullopt},
        BuildFolder{"/src/shop/wt/done/dist", "shop", "/src/shop/wt/done", "dist", 0.5, 0, std::nullopt, std::nullopt}};
    done.keep = {".env", "data", "secrets", "more"};
    done.newFiles = std::vector<std::string>{"x", "y"};
    done.releaseBuilds = std::vector<std::string>{"r1", "r2"};
    done.untrackedBuilds = std::vector<std::string>{"out"};
    done.junk = std::vector<std::string>{".DS_Store"};
    done.untracked = 0;
    Worktree open = inRepo("/src/shop", "/src/shop/wt", "open", 2);
    open.merged = false;
    Worktree tiny = inRepo("/src/tiny", "/src/tiny/wt", "tiny", 0.001);
    tiny.merged = false;
    r.worktrees = {open, done, tiny};

    const DiskReport slim = r.slim(now, "/home/me");
    EXPECT_EQ(slim.worktreeCount, 3);
    // Worked out from the full report: the group counts two worktrees and 2 + 2 = 4 GB, although
    // open is no longer in the slim list. The group of tiny, at 0.001 GB, is left out.
    EXPECT_EQ(slim.groupList, (std::vector<DiskReport::Group>{{"shop worktrees", "/src/shop/wt", 2, 4}}));
    ASSERT_TRUE(slim.keptList);
    EXPECT_EQ(slim.keptList->size(), 3u);  // done is kept for its ignored files
    ASSERT_EQ(slim.worktrees.size(), 1u);
    const Worktree& t = slim.worktrees[0];
    EXPECT_TRUE(t.builds.empty());
    // The totals replace the folder list emptied above, and without them done would no longer
    // count as finished. The private total is 1.0 + 0.5 = 1.5 GB, since a folder whose private
    // size is unknown counts in full.
    EXPECT_DOUBLE_EQ(*t.buildsTotalGB, 2.0);
    EXPECT_DOUBLE_EQ(*t.buildsPrivateTotalGB, 1.5);
    EXPECT_DOUBLE_EQ(t.buildsGB(), done.buildsGB());
    EXPECT_DOUBLE_EQ(t.buildsPrivateGB(), done.buildsPrivateGB());
    // Three of the four kept names stay, and one name each of the new files and release builds.
    // The untracked builds and the junk go entirely.
    EXPECT_EQ(t.keep, (std::vector<std::string>{".env", "data", "secrets"}));
    EXPECT_EQ(*t.newFiles, std::vector<std::string>{"x"});
    EXPECT_EQ(*t.releaseBuilds, std::vector<std::string>{"r1"});
    EXPECT_FALSE(t.untrackedBuilds);
    EXPECT_FALSE(t.junk);
    // The same finished and removable lists on the slim copy as on the full report.
    EXPECT_EQ(names(slim.finished(now)), names(r.finished(now)));
    // Both lists are empty here, because done has files to keep. Cutting that list down to nothing
    // would turn it into a removable worktree.
    EXPECT_EQ(names(slim.removable(now)), names(r.removable(now)));
    // Reads back from its JSON form.
    EXPECT_EQ(decodeJSON<DiskReport>(json(slim)), slim);
}

// The kept list must be present even with no rows: its presence tells kept() to use it and not the
// cut list of worktrees.
TEST(DiskReport, SlimOfNoWorktreesHasAnEmptyButPresentKeptList) {
    const DiskReport slim = DiskReport(now).slim(now, "/home/me");
    EXPECT_EQ(slim.worktreeCount, 0);
    EXPECT_TRUE(slim.groupList.empty());
    ASSERT_TRUE(slim.keptList);
    EXPECT_TRUE(slim.keptList->empty());
}

// Even numbers are merged and clean, odd ones unmerged with 3 changes. That makes 250 worktrees
// that may be tidied, which all stay, and 250 kept ones, of which 50 rows are written. The count
// still says 500.
TEST(DiskReport, SlimOfManyWorktreesWritesAtMostFiftyKeptRows) {
    DiskReport r(now);
    for (int i = 0; i < 500; ++i) {
        Worktree w = inRepo("/src/shop", "/src/shop/wt", std::string("t").append(std::to_string(i)), 0.5);
        w.merged = i % 2 == 0;
        w.changed = i % 2 == 0 ? 0 : 3;
        w.builds = {BuildFolder{w.path + "/node_modules", "shop", w.path, "node packages", 0.5, 0, 0.4, std::nullopt}};
        r.worktrees.push_back(w);
    }
    const DiskReport slim = r.slim(now, "/home/me");
    ASSERT_TRUE(slim.keptList);
    EXPECT_EQ(slim.keptList->size(), 50u);
    EXPECT_EQ(slim.worktreeCount, 500);
    EXPECT_EQ(slim.worktrees.size(), 250u);
    // As the status record carries it in status.json.
    test::TempDir dir;
    Status status(now);
    status.disk = slim;
    ASSERT_TRUE(status.save(dir / "status.json"));
    const std::string text = readFile(dir / "status.json").value_or("");
    // Each of the 500 worktrees had a build folder, so one written list would show up in the text.
    EXPECT_EQ(text.find("\"builds\":[{"), std::string::npos);
    EXPECT_NE(text.find("\"keptList\""), std::string::npos);
    auto back = Status::load(dir / "status.json");
    ASSERT_TRUE(back && back->disk);
    // Fifty again after loading shows that the stored rows are carried through as they are.
    EXPECT_EQ(back->disk->keptList->size(), 50u);
    EXPECT_EQ(back->disk->worktrees.size(), 250u);
    // A record whose report lacks "groupList" does not read.
    auto j = parseJSON(text);
    // Removes one required key deep inside an otherwise good record. The whole status then fails
    // to load; it isn't read with the disk part left empty.
    ASSERT_TRUE(j);
    (*j)["disk"].erase("groupList");
    ASSERT_TRUE(writeFileAtomically(dir / "status.json", j->dump()));
    EXPECT_FALSE(Status::load(dir / "status.json"));
}
