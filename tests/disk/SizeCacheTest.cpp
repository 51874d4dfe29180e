// The size cache walks a folder again only when its stamp changed or its entry is a day old.
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "disk/SizeCache.hpp"
#include "foundation/Files.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;

// This is 2027-01-15T08:00:00Z, the same moment that the hand-written old.json below gives as its
// "at".
const Date kNow{1'800'000'000};

TEST(SizeCache, ReusesAnUnchangedFolderAndWalksAChangedOne) {
    TempDir dir;
    dir.write("f/a", std::string(10000, 'x'));
    SizeCache cache;
    // The entry is made 100 seconds before kNow, so the next call finds it unchanged and far
    // younger than a day. walks counts real walks, and it stays at 1 for that call.
    auto first = cache.sizes(dir / "f", {}, kNow - 100);
    EXPECT_EQ(cache.walks, 1);
    EXPECT_GT(first.first, 0);
    EXPECT_EQ(cache.sizes(dir / "f", {}, kNow), first);
    EXPECT_EQ(cache.walks, 1);
    dir.write("f/b", std::string(10000, 'y'));
    // The folder's own time must move even on a coarse clock.
    struct timeval later[2] = {{1'900'000'000, 0}, {1'900'000'000, 0}};
    ASSERT_EQ(::utimes((dir / "f").c_str(), later), 0);
    auto second = cache.sizes(dir / "f", {}, kNow);
    EXPECT_EQ(cache.walks, 2);
    EXPECT_GT(second.first, first.first);
}

TEST(SizeCache, AnEntryExactlyAtTheAgeLimitIsWalkedAgainOneSecondYoungerIsNot) {
    TempDir dir;
    dir.write("f/a", "x");
    struct Case {
        double age;
        int walks;
    };
    // The entry is made at kNow minus the age and asked for at kNow. At 86400 seconds it has
    // reached the limit and is walked again, giving 2 walks; at 86399 it is reused, giving 1.
    for (const auto& c : std::vector<Case>{{86400, 2}, {86399, 1}}) {
        SizeCache cache;
        cache.sizes(dir / "f", {}, kNow - c.age);
        cache.sizes(dir / "f", {}, kNow);
        EXPECT_EQ(cache.walks, c.walks) << c.age;
    }
}

TEST(SizeCache, WholeAndRestAreTwoEntriesAndPruneKeepsOnlyExistingFolders) {
    TempDir dir;
    dir.write("f/node_modules/m", std::string(5000, 'm'));
    dir.write("f/src", "s");
    SizeCache cache;
    auto whole = cache.size(dir / "f", {}, kNow);
    auto rest = cache.size(dir / "f", {"node_modules"}, kNow);
    EXPECT_GT(whole, rest);
    ASSERT_EQ(cache.entries.size(), 2u);
    // The key of a size with folders left out is the path, a NUL byte and "rest". A path cannot
    // contain a NUL, so this key never equals a folder's own. push_back is used because a NUL
    // inside a literal would end the string there.
    std::string restKey = dir / "f";
    restKey.push_back('\0');
    restKey += "rest";
    EXPECT_TRUE(cache.entries.count(restKey));
    // With "gone" there are three entries, and prune takes it back to two. The "rest" entry stays,
    // so its folder has to be judged by the part of the key before the NUL.
    cache.entries[dir / "gone"] = {};
    cache.trees[dir / "gone"] = {};
    cache.trees[dir / "f"] = {};
    cache.prune();
    EXPECT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.trees.size(), 1u);
    sh("rm -rf '" + dir / "f" + "'");
    cache.prune();
    EXPECT_TRUE(cache.entries.empty());
}

TEST(SizeCache, SavesAndLoadsWithoutWalksAndAnEntryWithoutPrivateSizeIsWalked) {
    TempDir dir;
    dir.write("f/a", "x");
    SizeCache cache;
    cache.sizes(dir / "f", {"skip"}, kNow);
    // Some of the optional fields are set and some are empty, so the round trip shows that both
    // states survive saving.
    cache.trees["/w"] =
        SizeCache::Tree{"abc 12", 1, 2, {"new files"}, std::nullopt, std::vector<std::string>{"dist"}, std::nullopt,
                        std::nullopt};
    // Differs from the default of 86400, so the check after loading shows that the value came from
    // the file.
    cache.maxAge = 600;
    ASSERT_TRUE(cache.save(dir / "disk-sizes.json").ok());
    auto loaded = SizeCache::load(dir / "disk-sizes.json");
    EXPECT_EQ(loaded.walks, 0);
    EXPECT_EQ(loaded.entries, cache.entries);
    EXPECT_EQ(loaded.trees, cache.trees);
    EXPECT_EQ(loaded.maxAge, 600);

    // The stamp is the folder's current one and the age at kNow is zero, so neither asks for a
    // walk. Only the absent private size is left as the reason for the one walk expected below.
    dir.write("old.json", R"({"entries":{")" + dir / "f" + R"(":{"stamp":)" +
                              std::to_string(SizeCache::stampOf(dir / "f")) +
                              R"(,"gb":1,"at":"2027-01-15T08:00:00Z"}}})");
    auto old = SizeCache::load(dir / "old.json");
    ASSERT_EQ(old.entries.size(), 1u);
    old.sizes(dir / "f", {}, kNow);
    EXPECT_EQ(old.walks, 1);
}

TEST(SizeCache, AFileThatDoesNotReadGivesAnEmptyCacheAndIsMovedAside) {
    TempDir dir;
    struct Case {
        const char* content;
        bool movedAside;
    };
    // An empty object is valid and stays in place. An entry without its "at", text that is not
    // JSON and a maxAge of the wrong type each make the whole file unreadable.
    for (const auto& c : std::vector<Case>{{"{}", false},
                                           {R"({"entries":{"/x":{"stamp":1,"gb":1}}})", true},
                                           {"not json", true},
                                           {R"({"maxAge":"a day"})", true}}) {
        auto path = dir.write("disk-sizes.json", c.content);
        auto cache = SizeCache::load(path);
        EXPECT_TRUE(cache.entries.empty()) << c.content;
        EXPECT_EQ(cache.maxAge, 86400) << c.content;
        EXPECT_EQ(fileExists(path + ".unreadable"), c.movedAside) << c.content;
        EXPECT_EQ(fileExists(path), !c.movedAside) << c.content;
        // Clears what this round moved aside, so the next round's check does not see an older
        // file.
        sh("rm -f '" + path + ".unreadable'");
    }
    EXPECT_TRUE(SizeCache::load(dir / "missing.json").entries.empty());
}

}  // namespace
}  // namespace tolvar
