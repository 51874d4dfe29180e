// The drill run: passes within the budget, findings from new bytes and baselines, protected
// places, the judging of each finding, and the baselines file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/mount.h>

#include "ChildMounts.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "drill/DiskRules.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthDrillRun.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "platform/ItemCheck.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;
using Level = GrowthVerdict::Level;

// A clock that moves on by `step` seconds each time it is read.
struct SteppingClock {
    // The first reading returns this value unchanged. The tests compare it with `result.at`, so it
    // must stay in step with the literal used there.
    Date t{1'900'000'000};
    // At 0 the clock stands still, so a budget above zero can't run out. A positive step makes
    // time pass with the number of readings, not with the speed of the machine.
    double step = 0;
    // It returns the time from before the step: with a step of 1 the readings are t, t+1, t+2.
    Date operator()() {
        Date now = t;
        t += step;
        return now;
    }
};

// `home` and `baselines` are built from `dir`, so `dir` has to be declared first. The baselines
// file lies beside the home, not in it, so writing it adds no bytes to what the drill measures.
struct Fixture {
    TempDir dir;
    std::string home = dir / "home";
    std::string baselines = dir / "disk-drill-sizes.json";
    SteppingClock clock;
    DiskRules rules;

    // GoogleTest's ASSERT macros return from the function they stand in, which a constructor
    // doesn't allow, hence an EXPECT here.
    Fixture() { EXPECT_EQ(sh("mkdir -p '" + home + "'"), 0); }

    // `fallocate` reserves the blocks without writing data, so files of hundreds of MiB are made
    // quickly and still take up real space on disk. A failed ASSERT here leaves only this helper;
    // the calling test goes on.
    void allocate(const std::string& rel, int mib) const {
        ASSERT_EQ(sh("mkdir -p \"$(dirname '" + home + "/" + rel + "')\" && fallocate -l " + std::to_string(mib) +
                     "M '" + home + "/" + rel + "'"),
                  0);
    }
    // Makes d1 to d`count`, each with a file of one byte. The bytes hardly matter: the many
    // folders give a walk enough steps for a stepping clock to run past a time slice.
    void folders(const std::string& rel, int count) const {
        for (int i = 1; i <= count; ++i) {
            std::string folder = home + "/" + rel + "/d";
            folder += std::to_string(i);
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/f") << "x";
        }
    }
    // A path ending in "|" asks for a shallow candidate. The default `since` is worked out again
    // at each call from the real clock, an hour back, so files the test has just made count as
    // new. The stepping clock plays no part in it.
    DrillRequest request(std::vector<std::string> rels, Date since = Date::now() - 3600) const {
        std::vector<ChangeTable::Entry> candidates;
        for (const auto& rel : rels) {
            bool shallow = rel.ends_with("|");
            // The mark is cut off the path and passed on as the flag: "stuff|" becomes
            // <home>/stuff with shallow set, "stuff" the same path without it.
            candidates.push_back({home + "/" + (shallow ? rel.substr(0, rel.size() - 1) : rel), shallow, since});
        }
        DrillRequest r(since, candidates);
        r.home = home;
        r.roots = {home};
        return r;
    }
    // Through `std::ref` the drill moves the fixture's own clock, so a second run carries on from
    // the time where the first one stopped. A copy would start again from the fixture's reading.
    DrillResult run(const DrillRequest& r) { return GrowthDrill::run(r, baselines, rules, std::ref(clock)); }
    GrowthDrill::Baselines saved() const { return GrowthDrill::loadBaselines(baselines); }
};

TEST(GrowthDrillRun, NewBytesMakeAJudgedFindingAtTheSubFolderThatGrew) {
    Fixture f;
    // A small step, far below the budget, makes the time between the first and last readings more
    // than zero, which the check on `result.seconds` at the end needs.
    f.clock.step = 0.001;
    f.allocate(".cache/someapp/blobs/big", 512);
    f.allocate(".cache/someapp/small", 1);
    // 511 MiB is 0.499 GB, one MiB short of the 512 MiB that make half a GB, so the two candidates
    // stand on either side of the limit.
    f.allocate("stuff/thing/data/part", 511);
    auto result = f.run(f.request({".cache/someapp", "stuff/thing"}));
    // Both candidates count as measured, though only one of them leads to a finding.
    EXPECT_EQ(result.measured, 2);
    EXPECT_FALSE(result.partial);
    EXPECT_EQ(result.at, Date{1'900'000'000});  // the first reading of the clock
    ASSERT_EQ(result.leaves.size(), 1u);        // 511 MiB is below half a GB
    const auto& leaf = result.leaves[0];
    EXPECT_EQ(leaf.kind, GrowthLeaf::Kind::grew);
    // 512 of the candidate's 513 new MiB lie in blobs, so the finding names that folder instead of
    // the candidate.
    EXPECT_EQ(leaf.path, f.home + "/.cache/someapp/blobs");
    EXPECT_EQ(leaf.id, GrowthDrill::stableID(leaf.path));
    EXPECT_EQ(leaf.name, "someapp/blobs");
    EXPECT_NEAR(leaf.gb, 0.5, 0.001);
    EXPECT_NEAR(leaf.newGB, 0.5, 0.001);
    EXPECT_EQ(leaf.grewGB, std::nullopt);  // a sub-folder carries no growth over its candidate's baseline
    EXPECT_EQ(leaf.app, "someapp");
    EXPECT_FALSE(leaf.appRunning);
    EXPECT_EQ(leaf.verdict.level, Level::disposable);
    EXPECT_EQ(leaf.verdict.why, "a cache, which someapp makes again");
    EXPECT_TRUE(leaf.lastRead.has_value());
    // Both candidates were measured completely, so both have baselines now.
    auto saved = f.saved();
    ASSERT_EQ(saved.size(), 2u);
    // The baseline belongs to the candidate as a whole, 512 + 1 MiB, even though the finding was
    // made for its sub-folder.
    EXPECT_NEAR(saved[f.home + "/.cache/someapp"].gb, 513.0 / 1024, 0.001);
    EXPECT_GT(result.seconds, 0);
}

// A folder of the person's bind-mounted below a watched cache folder is another file system: a
// new video put in it is neither measured nor offered, whether the drill walks down to it from the
// cache or is handed it as a candidate, while what really grew in the cache still is.
TEST(GrowthDrillRun, NothingMountedBelowAWatchedFolderIsMeasuredOrOffered) {
    Fixture f;
    const std::string docs = f.home + "/.cache/app7/data/docs";
    ASSERT_EQ(sh("mkdir -p '" + f.home + "/Documents' '" + docs + "'"), 0);
    // The checks run in a child process that has its own mounts, and only its exit status comes
    // back here. A failed ASSERT inside returns from the lambda, not from the test.
    const int status = test::inPrivateMounts([&] {
        // Both folders are on one file system, and a bind mount keeps the device number of its
        // source. Comparing `st_dev` alone would therefore not show that a mount begins here.
        ASSERT_EQ(::mount((f.home + "/Documents").c_str(), docs.c_str(), nullptr, MS_BIND, nullptr), 0);
        // Written through Documents, the video shows up below the cache folder as well. It is as
        // big as the real growth, so counting it would double the size found.
        f.allocate("Documents/video.mp4", 600);
        f.allocate(".cache/app7/data/grown/blob", 600);
        // The mount is reached in three ways: by walking down from the cache folder, as a full
        // candidate and as a shallow one.
        auto result = f.run(f.request({".cache/app7", ".cache/app7/data/docs", ".cache/app7/data/docs|"}));
        EXPECT_EQ(result.measured, 1) << "the candidates on the mount are not measured";
        // The growth is all in data/grown, so data holds it; its size leaves out the mounted video.
        ASSERT_EQ(result.leaves.size(), 1u);
        EXPECT_EQ(result.leaves[0].path, f.home + "/.cache/app7/data");
        // 600 / 1024 is about 0.586 GB; with the video it would be about 1.17, far outside the
        // tolerance.
        EXPECT_NEAR(result.leaves[0].gb, 600.0 / 1024, 0.01);
        EXPECT_NEAR(result.leaves[0].newGB, 600.0 / 1024, 0.01);
        // A baseline for the mount would let a later run compare sizes there, so no key may name
        // it.
        for (const auto& [key, baseline] : f.saved()) EXPECT_EQ(key.find("/docs"), std::string::npos) << key;
        // The video can still be seen through the mount, so the sizes above left out something
        // that was really there.
        EXPECT_TRUE(sh("test -f '" + docs + "/video.mp4'") == 0);
        ::umount2(docs.c_str(), MNT_DETACH);
    });
    // Without the right to make a mount namespace nothing was checked, so the test counts as
    // skipped, not as passed.
    if (status == test::noPrivateMounts) GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << "the checks in the child failed (see above)";
}

TEST(GrowthDrillRun, GrowthOverTheBaselineMakesAFindingEvenWithoutNewBytes) {
    Fixture f;
    f.allocate("stuff/thing/a", 1);
    // With `since` a day ahead, each file is older than it. That leaves the comparison with the
    // baseline as the only way to a finding.
    const Date future = Date::now() + 86'400;  // nothing counts as new
    // The first run has no baseline to compare with, so it finds nothing, but it saves 1 MiB as
    // the size for the next one.
    EXPECT_TRUE(f.run(f.request({"stuff/thing"}, future)).leaves.empty());
    // Read now, because the second run saves a new baseline under the same key.
    auto first = f.saved();
    ASSERT_EQ(first.size(), 1u);
    f.allocate("stuff/thing/b", 520);
    // The folder goes from 1 to 521 MiB, so it grew by 520 / 1024, about 0.508 GB, just over the
    // half GB needed. The run then saves 521 MiB, which is why the same request finds nothing
    // afterwards.
    auto result = f.run(f.request({"stuff/thing"}, future));
    ASSERT_EQ(result.leaves.size(), 1u);
    const auto& leaf = result.leaves[0];
    EXPECT_EQ(leaf.path, f.home + "/stuff/thing");  // no new bytes: no sub-folder holds the growth
    EXPECT_EQ(leaf.newGB, 0);
    ASSERT_TRUE(leaf.grewGB);
    EXPECT_NEAR(*leaf.grewGB, 520.0 / 1024, 0.001);
    EXPECT_EQ(leaf.baselineAt, first.begin()->second.at);
    EXPECT_EQ(leaf.verdict.level, Level::unknown);
    // Unchanged since: no growth, no finding.
    EXPECT_TRUE(f.run(f.request({"stuff/thing"}, future)).leaves.empty());
}

// The key of a shallow baseline ends in "|". Without that mark the shallow and the full size of
// one folder would share an entry, and the difference between them would look like growth.
TEST(GrowthDrillRun, ShallowCandidatesKeepTheirOwnBaselines) {
    Fixture f;
    f.allocate("stuff/a", 1);
    f.run(f.request({"stuff|", "stuff"}));
    auto saved = f.saved();
    EXPECT_EQ(saved.count(f.home + "/stuff|"), 1u);
    EXPECT_EQ(saved.count(f.home + "/stuff"), 1u);
}

// `partial` says the budget cut the drill short: a candidate left unmeasured or a measurement kept
// unfinished, and nothing else.
TEST(GrowthDrillRun, PartialExactlyWhenTheBudgetCutTheDrill) {
    struct Case {
        const char* what;
        // The budget of the whole drill, counted from its first reading of the clock.
        double seconds;
        double step;
        std::vector<std::string> candidates;
        bool partial;
        // A candidate whose measurement was kept unfinished still counts, as the last case shows:
        // partial, yet 1 measured.
        int measured;
    };
    // With a budget of 1.5 and a step of 1, the reading at +1 is in time and the next, at +2, is
    // too late: a is measured and b is not. When only protected places remain, the same lack of
    // time cuts nothing, as they would not have been measured anyway. The last two cases differ
    // only in the budget: 1000 seconds leave time to walk many again after its slice, 3.5 don't.
    const std::vector<Case> cases{
        {"time enough", 1000, 0, {"a", "b"}, false, 2},
        {"a deadline past at the start", 0, 0, {"Documents/x", "a", "b"}, true, 0},
        {"the deadline passes after the first", 1.5, 1, {"a", "b"}, true, 1},
        {"only protected places are left", 1.5, 1, {"a", "Documents/x", "Desktop/y"}, false, 1},
        {"a candidate cut by its slice and measured again in time", 1000, 1, {"many"}, false, 1},
        {"a candidate cut by its slice with no time left", 3.5, 1, {"many"}, true, 1},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that neither baselines nor clock readings carry over
        // from the one before.
        Fixture f;
        f.allocate("a/f", 1);
        f.allocate("b/f", 1);
        f.folders("many", 200);
        f.clock.step = c.step;
        auto r = f.request(c.candidates);
        r.seconds = c.seconds;
        // One second is a single step of the clock, so the 200 folders of many can't be walked
        // within one slice.
        r.slice = 1;
        auto result = f.run(r);
        EXPECT_EQ(result.partial, c.partial) << c.what;
        EXPECT_EQ(result.measured, c.measured) << c.what;
    }
}

// A cut walk has seen only part of the folder. Saved as a baseline, its size would be too small,
// and the next full measurement would report growth that didn't happen.
TEST(GrowthDrillRun, AnUnfinishedWalkLeavesItsBaselineAlone) {
    Fixture f;
    f.folders("many", 200);
    f.clock.step = 1;
    auto r = f.request({"many"});
    r.seconds = 3.5;
    r.slice = 1;
    ASSERT_TRUE(f.run(r).partial);
    EXPECT_TRUE(f.saved().empty());
    // The new budget counts from the start of this run, so the time the first run used up on the
    // shared clock doesn't matter.
    r.seconds = 1000;
    ASSERT_FALSE(f.run(r).partial);
    EXPECT_EQ(f.saved().size(), 1u);
}

TEST(GrowthDrillRun, ProtectedPlacesJoinWhenTheGrowthExplainsLittleOfTheFall) {
    struct Case {
        double droppedGB;
        std::size_t protectedFindings;
    };
    // The growth found is 0.5 GB. That is a sixth of a 3.0 GB fall, so the protected places are
    // named too. Of a 2.4 GB fall it is a little over a fifth, and of 0.9 GB more than half, and
    // they stay out.
    for (const auto& c : std::vector<Case>{{3.0, 3}, {2.4, 0}, {0.9, 0}}) {
        Fixture f;
        f.allocate("stuff/grown/x", 512);
        // Four candidates besides the one that grew, but three findings are expected from them:
        // Downloads/d, the last in the request, is left out.
        auto r = f.request({"Documents/a", "stuff/grown", "Library/Messages/b", "Desktop/c", "Downloads/d"});
        r.droppedGB = c.droppedGB;
        auto result = f.run(r);
        EXPECT_EQ(result.measured, 1);
        ASSERT_EQ(result.leaves.size(), 1 + c.protectedFindings) << c.droppedGB;
        // The checks below index the protected findings, which exist only in the first case.
        if (c.protectedFindings == 0) continue;
        EXPECT_EQ(result.leaves[0].kind, GrowthLeaf::Kind::grew);  // growth first, then request order
        const auto& documents = result.leaves[1];
        EXPECT_EQ(documents.kind, GrowthLeaf::Kind::protected_);
        EXPECT_EQ(documents.path, f.home + "/Documents/a");
        // 0 stands for a size that could not be measured, not for an empty folder.
        EXPECT_EQ(documents.gb, 0);
        EXPECT_EQ(documents.verdict.level, Level::yours);
        EXPECT_EQ(documents.verdict.why,
                  "the system protects this folder, so Tolvar saw it change but can't measure it");
        EXPECT_EQ(documents.verdict.rule, std::nullopt);
        // A protected place a rule covers gets the rule's verdict.
        const auto& messages = result.leaves[2];
        EXPECT_EQ(messages.path, f.home + "/Library/Messages/b");
        EXPECT_EQ(messages.verdict.rule, "messages");
        EXPECT_EQ(messages.app, "Messages");
        EXPECT_EQ(result.leaves[3].path, f.home + "/Desktop/c");
    }
}

TEST(GrowthDrillRun, TheTenBiggestFindingsBiggestFirst) {
    Fixture f;
    GrowthDrill::Baselines earlier;
    std::vector<std::string> rels;
    for (int i = 1; i <= 12; ++i) {
        auto rel = "grown/c" + std::to_string(i);
        f.allocate(rel + "/x", 1);
        rels.push_back(rel);
        // A negative baseline makes a file of 1 MiB count as i GB of growth: c12 comes to 1/1024 +
        // 12, about 12.001 GB. The twelve sizes differ clearly without filling the disk.
        earlier[f.home + "/" + rel] = {-static_cast<double>(i), Date{1}};
    }
    ASSERT_TRUE(GrowthDrill::saveBaselines(f.baselines, earlier));
    // `since` lies in the future, so new bytes play no part and the order comes from the baselines
    // alone.
    auto result = f.run(f.request(rels, Date::now() + 86'400));
    ASSERT_EQ(result.leaves.size(), GrowthDrill::maxLeaves);
    EXPECT_EQ(result.leaves.front().path, f.home + "/grown/c12");
    // Twelve folders grew and ten are kept, so c2 and c1, the smallest, drop out and c3 is the
    // last.
    EXPECT_EQ(result.leaves.back().path, f.home + "/grown/c3");
    EXPECT_EQ(result.leaves.front().baselineAt, Date{1});
    // What a later deletion checks: each path as the drill saw it, as of its start.
    const auto& seen = result.leaves.front().seen;
    ASSERT_TRUE(seen);
    // This finding covers a single folder, so one item was recorded.
    ASSERT_EQ(seen->size(), 1u);
    struct stat st {};
    // `lstat` doesn't follow a symbolic link, so the numbers are those of the item at this path
    // itself.
    ASSERT_EQ(::lstat((f.home + "/grown/c12").c_str(), &st), 0);
    auto id = items::identify(f.home + "/grown/c12");
    ASSERT_TRUE(id);
    EXPECT_EQ(seen->at(0),
              (GrowthSeen{f.home + "/grown/c12", static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino), "folder", result.at, items::birthText(id->birth)}));
    EXPECT_TRUE(seen->at(0).born && !seen->at(0).born->empty())
        << "its birth is kept, so a later item of that number is not taken for it";
}

TEST(GrowthDrillRun, TheBiggestWriterIsNamedOnlyWhenNothingElseIs) {
    Fixture f;
    f.allocate("stuff/thing/x", 600);
    f.allocate(".cache/tool/x", 600);
    auto r = f.request({"stuff/thing", ".cache/tool"});
    // The biggest is neither first nor alone: cp and dd tie at 0.4, and the one listed first is
    // named.
    r.writers = {{"small", 0.1}, {"cp", 0.4}, {"dd", 0.4}};
    auto result = f.run(r);
    ASSERT_EQ(result.leaves.size(), 2u);
    // The two findings are the same size, so the loop tells them apart by path and relies on no
    // order.
    for (const auto& leaf : result.leaves) {
        if (leaf.path.find("stuff") != std::string::npos)
            EXPECT_EQ(leaf.writer, "cp");
        else
            EXPECT_EQ(leaf.writer, std::nullopt);  // its app is known
    }
    // A writer of 0.1 is too small to be named, even when it is the only one.
    r.writers = {{"small", 0.1}};
    for (const auto& leaf : f.run(r).leaves) EXPECT_EQ(leaf.writer, std::nullopt);
}

TEST(GrowthDrillRun, CopiesFoldAndOlderVersionsFollow) {
    Fixture f;
    // The two folder names differ only in the part after "app-". That part is dropped, which gives
    // the shared name "app" and one finding for both.
    f.allocate("proj/app-a1b2c3/node_modules/x", 520);
    f.allocate("proj/app-d4e5f6/node_modules/x", 520);
    f.allocate("rt/node-1.2.0/bin/node", 600);
    f.allocate("rt/node-1.3.0/bin/node", 600);
    // node-1.2.0 is not in the request: the drill comes upon it next to the candidate node-1.3.0.
    auto result = f.run(f.request({"proj/app-a1b2c3", "proj/app-d4e5f6", "rt/node-1.3.0"}));
    ASSERT_EQ(result.leaves.size(), 3u);
    // Together the copies hold 1040 MiB, about 1.02 GB, so they come before the 600 MiB of
    // node-1.3.0. The older version, just as big, comes after the growth.
    EXPECT_EQ(result.leaves[0].kind, GrowthLeaf::Kind::copies);
    EXPECT_EQ(result.leaves[0].name, "2 copies of app in ~/proj");
    EXPECT_EQ(result.leaves[0].verdict.level, Level::suggest);
    EXPECT_EQ(result.leaves[1].kind, GrowthLeaf::Kind::grew);
    EXPECT_EQ(result.leaves[2].kind, GrowthLeaf::Kind::olderVersions);
    EXPECT_EQ(result.leaves[2].name, "1 older version next to node-1.3.0");
    EXPECT_EQ(result.leaves[2].verdict.why, "older versions of something with a newer version next to them");
}

TEST(GrowthDrillRun, TheBaselinesFile) {
    Fixture f;
    // No candidates: still written, pruned to the latest 2,000.
    GrowthDrill::Baselines many;
    // 2,001 entries, each a second later than the one before. One has to go, and /x/0 is the
    // oldest.
    for (int i = 0; i <= 2000; ++i) many["/x/" + std::to_string(i)] = {1, Date{1000.0 + i}};
    // Encoded and written directly, so the file starts with all 2,001 entries and the run has to
    // do the pruning.
    ASSERT_TRUE(writeFileAtomically(f.baselines, *encode(many), 0600));
    auto result = f.run(f.request({}));
    EXPECT_TRUE(result.leaves.empty());
    EXPECT_EQ(result.measured, 0);
    EXPECT_FALSE(result.partial);
    auto saved = f.saved();
    EXPECT_EQ(saved.size(), 2000u);
    EXPECT_EQ(saved.count("/x/0"), 0u);
    EXPECT_EQ(saved.count("/x/1"), 1u);

    // Strict: an entry without "at" means no baselines at all; the file is kept aside.
    ASSERT_TRUE(
        writeFileAtomically(f.baselines, R"({"/x/a":{"gb":1,"at":"2026-01-01T00:00:00Z"},"/x/b":{"gb":2}})", 0600));
    // One bad entry spoils the whole file: /x/a is well formed, but it isn't kept either.
    EXPECT_EQ(GrowthDrill::decodeBaselines(*readFile(f.baselines)), std::nullopt);
    f.run(f.request({}));
    EXPECT_TRUE(f.saved().empty());
    EXPECT_TRUE(fileExists(f.baselines + ".unreadable"));
    // The file kept aside holds the same text as before, so nothing in it is lost to the new,
    // empty one.
    EXPECT_EQ(readFile(f.baselines + ".unreadable"),
              R"({"/x/a":{"gb":1,"at":"2026-01-01T00:00:00Z"},"/x/b":{"gb":2}})");
    // A second bad file gets the next free name, so the first one kept aside isn't overwritten.
    ASSERT_TRUE(writeFileAtomically(f.baselines, "not json", 0600));
    f.run(f.request({}));
    EXPECT_TRUE(fileExists(f.baselines + ".unreadable.2"));

    struct Case {
        const char* text;
        bool reads;
    };
    // An extra key with a plain value is allowed, but one holding nested arrays is not. A number
    // given as a string, a time with fractions of a second, a null entry and a top level that
    // isn't an object make the text unreadable.
    for (const auto& c : std::vector<Case>{{"{}", true},
                                           {R"({"/a":{"gb":0.5,"at":"2026-01-01T00:00:00Z","x":1}})", true},
                                           {R"({"/a":{"gb":"1","at":"2026-01-01T00:00:00Z"}})", false},
                                           {R"({"/a":{"gb":1,"at":"2026-01-01T00:00:00.5Z"}})", false},
                                           {R"({"/a":{"gb":1,"at":"2026-01-01T00:00:00Z","x":[[1]]}})", false},
                                           {R"([])", false},
                                           {R"({"/a":null})", false}})
        EXPECT_EQ(GrowthDrill::decodeBaselines(c.text).has_value(), c.reads) << c.text;
}

// Linux lists each thread of the process as a folder in /proc/self/task. Names that begin with a
// dot are "." and "..", not threads. If the folder can't be opened, the result is 0.
int threadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (auto* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

// The worker has no other threads: every time the run reads its clock, this one is alone.
TEST(GrowthDrillRun, TheRunStartsNoThread) {
    Fixture f;
    f.allocate("proj/app-a1b2c3/node_modules/x", 520);
    f.allocate("proj/app-d4e5f6/node_modules/x", 520);
    f.folders("many", 200);
    // The count from before is the measure, not 1, so the test also holds in a process that
    // already has other threads.
    const int before = threadCount();
    int most = 0;
    auto r = f.request({"proj/app-a1b2c3", "proj/app-d4e5f6", "many"});
    // The clock is the one piece of test code that the drill calls while it works, so the threads
    // are counted there and the highest count is kept.
    auto result = GrowthDrill::run(r, f.baselines, f.rules, [&] {
        most = std::max(most, threadCount());
        return Date::now();
    });
    // The two copies fold into one finding, and many is far too small for one of its own.
    EXPECT_EQ(result.leaves.size(), 1u);
    // Equality also proves that the clock was read: otherwise `most` would still be 0.
    EXPECT_EQ(most, before);
}

TEST(GrowthDrillRun, NoHomeFolderMeansNoBaselinesWrittenAndNoFolderMade) {
    Fixture f;
    // The folder missing here is the one for the baselines file; the home that is measured does
    // exist. The run must finish without making that folder.
    f.baselines = f.dir / "missing/disk-drill-sizes.json";
    f.allocate("stuff/thing/x", 1);
    f.run(f.request({"stuff/thing"}));
    EXPECT_FALSE(fileExists(f.dir / "missing"));
}

}  // namespace
}  // namespace tolvar
