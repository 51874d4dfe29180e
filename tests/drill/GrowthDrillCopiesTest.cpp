// Copies of one thing and older versions: stems, versions, the folded findings and keep clauses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "TempHome.hpp"
#include "drill/DiskRule.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthDrillCopies.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;

TEST(GrowthDrillCopies, Stems) {
    struct Case {
        const char* name;
        const char* stem;
    };
    // A tail after the last dash or underscore goes when it has a digit or mixed case, as in
    // "3f9a1" or "AbCdEf"; "final" and "ABCDEF" stay. The same contrast holds for extensions:
    // ".sqlite3" goes, ".jpeg" and ".gz" stay.
    for (const auto& c : std::vector<Case>{{"cache-3f9a1", "cache"},
                                           {"build_AbCdEf", "build"},
                                           {"data.sqlite3", "data"},
                                           {"report-final", "report-final"},
                                           {"Session-ABCDEF", "Session-ABCDEF"},
                                           {"photo.jpeg", "photo.jpeg"},
                                           {"archive.tar.gz", "archive.tar.gz"},
                                           {"app-a1b2c3", "app"},
                                           {"x.ab-12345", "x.ab"},
                                           {"plain", "plain"},
                                           {"", ""}})
        EXPECT_EQ(GrowthDrill::stem(c.name), c.stem) << c.name;
    // Only the random tail of the parent is dropped; "_modules" is plain lower case and survives.
    // Equal keys are what make two paths copies of one thing.
    EXPECT_EQ(GrowthDrill::copyKey("/p/app-a1b2c3/node_modules"), "/p/app/node_modules");
    EXPECT_EQ(GrowthDrill::copyKey("/p/app-a1b2c3/node_modules"), GrowthDrill::copyKey("/p/app-d4e5f6/node_modules"));
}

TEST(GrowthDrillCopies, Versions) {
    using V = GrowthDrill::Version;
    struct Case {
        const char* name;
        std::optional<V> version;
    };
    // A version needs digits on both sides of a dot, so "node-v20" and "x1." have none, and "v1
    // then 2.3.4" passes over the lone 1. The version becomes # and bracketed text is emptied, so
    // names differing only there share a template. The twenty-digit number is too big for 64 bits
    // and is left out, leaving {3}.
    for (const auto& c : std::vector<Case>{
             {"Tool 15.2 (beta).app", V{"Tool # ().app", {15, 2}}},
             {"runtime-v20.11.0-darwin", V{"runtime-v#-darwin", {20, 11, 0}}},
             {"node-v20", std::nullopt},
             {"Foo 1.10", V{"Foo #", {1, 10}}},
             {"App 2.1 (1)", V{"App # ()", {2, 1}}},
             {"x1.", std::nullopt},
             {"a 99999999999999999999.3", V{"a #", {3}}},
             {"v1 then 2.3.4", V{"v1 then #", {2, 3, 4}}},
         })
        EXPECT_EQ(GrowthDrill::version(c.name), c.version) << c.name;
    // Older first: 1.2 before 1.2.0, 1.9 before 1.10.
    EXPECT_LT(GrowthDrill::version("a 1.2")->numbers, GrowthDrill::version("a 1.2.0")->numbers);
    // Parts compare as numbers; as text, "1.10" would sort before "1.9".
    EXPECT_LT(GrowthDrill::version("a 1.9")->numbers, GrowthDrill::version("a 1.10")->numbers);
}

// Leaves kind at its default, which the tests rely on being grew. newGB is half of gb, so sums
// over a group are easy to predict.
GrowthLeaf grew(const std::string& path, double gb, std::optional<Date> lastRead, std::optional<double> grewGB = {}) {
    GrowthLeaf leaf;
    leaf.id = GrowthDrill::stableID(path);
    leaf.path = path;
    leaf.name = path;
    leaf.gb = gb;
    leaf.newGB = gb / 2;
    leaf.grewGB = grewGB;
    leaf.lastRead = lastRead;
    return leaf;
}

TEST(GrowthDrillCopies, CopiesFoldIntoOneFindingWithTheLatestReadFirst) {
    GrowthLeaf other = grew("/h/other", 1, Date{1});
    other.kind = GrowthLeaf::Kind::olderVersions;
    // Both app paths reduce to /h/p/app/node_modules and fold together. The single one has a
    // random tail but no partner, so it passes through unchanged.
    auto out = GrowthDrill::groupCopies(
        {grew("/h/p/app-a1b2c3/node_modules", 2, Date{10}, 1.0), other, grew("/h/single-a1b2c3", 1, std::nullopt),
         grew("/h/p/app-d4e5f6/node_modules", 4, Date{20}, 2.0)},
        "/h");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].path, "/h/other");  // the rest first, in order; then each group where it first appeared
    EXPECT_EQ(out[2].path, "/h/single-a1b2c3");
    EXPECT_EQ(out[2].kind, GrowthLeaf::Kind::grew);
    const auto& copies = out[1];
    EXPECT_EQ(copies.kind, GrowthLeaf::Kind::copies);
    EXPECT_EQ(copies.path, "/h/p");
    EXPECT_EQ(copies.name, "2 copies of app in ~/p");
    // The id is built from the folder and stem without the random tails, so it stays the same when
    // the copies are replaced by others with new tails.
    EXPECT_EQ(copies.id, GrowthDrill::stableID("/h/p/app*"));
    // Members are the folders that carry the random tail, not the node_modules inside them. The
    // read at 20 precedes the one at 10, and since deletion skips the first member, the most
    // recently read copy survives.
    EXPECT_EQ(copies.members, (std::vector<std::string>{"/h/p/app-d4e5f6", "/h/p/app-a1b2c3"}));
    // Sizes add up: 2 + 4 GB in all, 1 + 2 new and 1 + 2 grown. The last read is the latest of the
    // members, not a sum or the first one met.
    EXPECT_DOUBLE_EQ(copies.gb, 6);
    EXPECT_DOUBLE_EQ(copies.newGB, 3);
    EXPECT_EQ(copies.grewGB, 3.0);
    EXPECT_EQ(copies.lastRead, Date{20});
    EXPECT_EQ(copies.privateGB, std::nullopt);
    EXPECT_EQ(copies.verdict, GrowthVerdict{});
    EXPECT_EQ(copies.deletes(), std::vector<std::string>{"/h/p/app-a1b2c3"});

    // A member without a growth figure leaves the group's growth absent; equal reads keep order.
    auto again = GrowthDrill::groupCopies(
        {grew("/h/q/c-a1b2c3", 1, std::nullopt, 1.0), grew("/h/q/c-d4e5f6", 1, std::nullopt)}, "/h");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].grewGB, std::nullopt);
    EXPECT_EQ(again[0].members, (std::vector<std::string>{"/h/q/c-a1b2c3", "/h/q/c-d4e5f6"}));
}

// fallocate reserves real blocks, so the files take up disk space without their contents being
// written. The single quotes carry names with spaces, so a path must not contain one itself. A
// failed ASSERT leaves only this helper, not the calling test.
void allocate(const TempDir& dir, const std::string& rel, int mib) {
    ASSERT_EQ(sh("mkdir -p \"$(dirname '" + dir / rel + "')\" && fallocate -l " + std::to_string(mib) + "M '" +
                 dir / rel + "'"),
              0);
}

TEST(GrowthDrillCopies, OlderVersionsBesideTheNewest) {
    TempDir dir;
    const std::string home = dir / "home";
    allocate(dir, "home/tools/Foo 1.2/bin", 520);
    allocate(dir, "home/tools/Foo 1.9/bin", 300);
    allocate(dir, "home/tools/Foo 1.10/bin", 10);
    allocate(dir, "home/tools/Bar 1.0/bin", 100);
    allocate(dir, "home/tools/Bar 2.0/bin", 100);
    // Two findings point at the same folder and template, yet must give one result. 1.10 is the
    // newest, leaving 1.2 and 1.9 with 520 + 300 = 820 MB.
    const auto found = GrowthDrill::olderVersions(
        {grew(home + "/tools/Foo 1.10/bin", 1, std::nullopt), grew(home + "/tools/Foo 1.9/bin", 1, std::nullopt)},
        home);
    // The folder and template are handled once; Bar's 0.1 GB makes nothing.
    ASSERT_EQ(found.size(), 1u);
    const auto& leaf = found[0];
    EXPECT_EQ(leaf.kind, GrowthLeaf::Kind::olderVersions);
    EXPECT_EQ(leaf.path, home + "/tools");
    EXPECT_EQ(leaf.name, "2 older versions next to Foo 1.10");
    EXPECT_EQ(leaf.id, GrowthDrill::stableID(home + "/tools|Foo #"));
    EXPECT_EQ(leaf.members, (std::vector<std::string>{home + "/tools/Foo 1.2", home + "/tools/Foo 1.9"}));
    EXPECT_NEAR(leaf.gb, 820.0 / 1024, 0.01);
    EXPECT_EQ(leaf.newGB, 0);
    // Unlike copies, no member is held back: the newest version was never put in the list, so the
    // whole list can go.
    EXPECT_EQ(leaf.deletes(), *leaf.members);

    ASSERT_EQ(sh("rm -rf '" + home + "/tools/Foo 1.9'"), 0);
    // The 520 MB left in Foo 1.2 is still enough for a finding, and the name switches to the
    // singular.
    const auto one = GrowthDrill::olderVersions({grew(home + "/tools/Foo 1.10/bin", 1, std::nullopt)}, home);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "1 older version next to Foo 1.10");
    // Bar's older version is too small to be a finding; the folder's other versions still count.
    const auto fromBar = GrowthDrill::olderVersions({grew(home + "/tools/Bar 2.0/bin", 1, std::nullopt)}, home);
    ASSERT_EQ(fromBar.size(), 1u);
    EXPECT_EQ(fromBar[0].name, "1 older version next to Foo 1.10");
}

TEST(GrowthDrillCopies, AtMostEightOlderVersionsAreMeasured) {
    TempDir dir;
    const std::string home = dir / "home";
    // Twelve versions are older than rt-13.0, but only eight are counted: 8 × 70 = 560 MB. The
    // checks do not pin down which eight.
    for (int i = 1; i <= 13; ++i) allocate(dir, "home/rt/rt-" + std::to_string(i) + ".0", 70);
    allocate(dir, "home/rt/App 2.1 (1)", 1);
    allocate(dir, "home/rt/App 2.1 (2)", 1);
    const auto found = GrowthDrill::olderVersions({grew(home + "/rt/rt-13.0", 1, std::nullopt)}, home);
    ASSERT_EQ(found.size(), 1u);  // the two App 2.1 share the highest version: no older one
    EXPECT_EQ(found[0].name, "8 older versions next to rt-13.0");
    EXPECT_EQ(found[0].members->size(), 8u);
    EXPECT_NEAR(found[0].gb, 8 * 70.0 / 1024, 0.01);
}

// Sets access and modification time alike, on the entry itself even if it is a symbolic link.
void touch(const std::string& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

TEST(GrowthDrillCopies, KeepClausesSpareTheNewest) {
    TempDir dir;
    for (const char* name :
         {"Tool 3.1/a", "Tool 3.2/a", "plain/a", "clone-a1b2c3/a", "clone-d4e5f6/a", "twin-a1b2c3/a", "twin-d4e5f6/a"})
        dir.write(std::string("f/") + name, "x");
    // Stamps come after all files are written, because creating an entry in a folder updates that
    // folder's modification time.
    touch(dir / "f/clone-a1b2c3", 100);
    touch(dir / "f/clone-d4e5f6", 200);
    touch(dir / "f/twin-a1b2c3", 300);
    touch(dir / "f/twin-d4e5f6", 300);
    const std::string folder = dir / "f";
    auto rule = [](std::optional<DiskRule::Keep> keep) {
        // Only the keep clause varies between rules, so differing answers come from it.
        return DiskRule("r", "~/f", std::nullopt, GrowthVerdict::Level::suggest, keep, std::nullopt, "why");
    };
    auto finding = [&](const std::string& rel) { return grew(folder + "/" + rel, 1, std::nullopt); };
    const auto versions = rule(DiskRule::Keep::newestVersion);
    const auto copies = rule(DiskRule::Keep::newestCopy);
    // The finding lies one level below the versioned folder, so the version is read from the path
    // part directly under the rule's folder. 3.1 has 3.2 beside it and is not kept.
    EXPECT_FALSE(GrowthDrill::isKept(finding("Tool 3.1/a"), versions, folder));
    EXPECT_TRUE(GrowthDrill::isKept(finding("Tool 3.2/a"), versions, folder));
    // A name without a version gets no protection from this clause.
    EXPECT_FALSE(GrowthDrill::isKept(finding("plain/a"), versions, folder));
    // A finding that is the rule's folder itself is kept, as removing it would take the newest
    // version along.
    EXPECT_TRUE(GrowthDrill::isKept(grew(folder, 1, std::nullopt), versions, folder));
    // Copies are ranked by the folder's time, 100 against 200, so only the later clone is kept.
    EXPECT_FALSE(GrowthDrill::isKept(finding("clone-a1b2c3/a"), copies, folder));
    EXPECT_TRUE(GrowthDrill::isKept(finding("clone-d4e5f6/a"), copies, folder));
    // Both twins are stamped 300; on a tie each counts as newest and neither is given up.
    EXPECT_TRUE(GrowthDrill::isKept(finding("twin-a1b2c3"), copies, folder));
    EXPECT_TRUE(GrowthDrill::isKept(finding("twin-d4e5f6"), copies, folder));
    EXPECT_FALSE(GrowthDrill::isKept(finding("Tool 3.2/a"), rule(std::nullopt), folder));
    auto notGrew = finding("Tool 3.2/a");
    // The same path was kept above as a grew leaf; with another kind the clause no longer applies.
    notGrew.kind = GrowthLeaf::Kind::copies;
    EXPECT_FALSE(GrowthDrill::isKept(notGrew, versions, folder));
    // A folder that does not exist yields false, not an error.
    EXPECT_FALSE(GrowthDrill::isKept(finding("Tool 3.2/a"), versions, dir / "missing"));
}

}  // namespace
}  // namespace tolvar
