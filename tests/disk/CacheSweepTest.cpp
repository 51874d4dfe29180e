// Clearing the listed caches on a temp tree: what a mount inside a cache holds is never deleted,
// and the answer says what was kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <functional>

#include "BindMount.hpp"
#include "ChildMounts.hpp"
#include "ChildProcess.hpp"
#include "PrivateMounts.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "disk/CacheSweep.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"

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

// A cache folder where a file system is mounted is not emptied: its files stay and the answer
// names it among what was kept.
TEST(CacheSweep, ACacheThatIsAMountPointKeepsItsFiles) {
    TempDir home;
    home.write("work/cache/.keep", "");
    const std::string cache = home / "work/cache";
    const int status = test::inPrivateMounts([&] {
        ASSERT_TRUE(test::childTmpfs(cache));
        ASSERT_EQ(test::sh("echo theirs > '" + cache + "/a.txt'"), 0);
        auto sweep = CacheSweep::plan({cache}, {}, "test");
        auto result = sweep.run(home.path(), 0);
        EXPECT_TRUE(fileExists(cache + "/a.txt"));
        EXPECT_EQ(result.kept, std::vector<std::string>{cache});
        auto text = CacheSweep::text(result);
        EXPECT_NE(text.find("Kept " + cache + " and everything under it"), std::string::npos) << text;
    });
    if (status == test::noPrivateMounts) GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << "the checks in the child failed (see above)";
}

// A cache reached through another user's link in its path, or swapped for another folder after
// the plan, is not emptied.
TEST(CacheSweep, ACacheBehindAnotherUsersLinkOrSwappedSinceThePlanIsNotEmptied) {
    TempDir home;
    home.write("work/important/notes.txt", "mine");
    ASSERT_EQ(test::sh("mkdir -p '" + home / "dot" + "' && ln -s '" + home / "work" + "' '" + home / "dot/work" + "'"),
              0);
    if (test::giveToOtherUser(home / "dot/work")) {
        auto linked = CacheSweep::plan({home / "dot/work/important"}, {}, "test").run(home.path(), 0);
        EXPECT_TRUE(fileExists(home / "work/important/notes.txt"));
        EXPECT_EQ(linked.tookGB, 0);
    } else {
        std::printf("skipped another user's link: needs root to give a link away\n");
    }

    home.write("work/cache/blob", "cache");
    auto sweep = CacheSweep::plan({home / "work/cache"}, {}, "test");
    ASSERT_EQ(test::sh("mv '" + home / "work/cache" + "' '" + home / "work/cache.was" + "' && mv '" +
                       home / "work/important" + "' '" + home / "work/cache" + "'"),
              0);
    auto swapped = sweep.run(home.path(), 0);
    EXPECT_TRUE(fileExists(home / "work/cache/notes.txt"));
    EXPECT_EQ(swapped.skipped, std::vector<std::string>{"cache (it changed since Tolvar looked at it)"});
}

// The person's `~/.cache` is a link to another disk: the caches there are cleared and named, and
// a link turned elsewhere after the plan refuses the clearing.
TEST(CacheSweep, ACacheFolderThatIsThePersonsLinkIsClearedThereAndALinkChangedAfterThePlanRefuses) {
    TempDir home, disk;
    disk.write("cache/pip/wheels/x.whl", std::string(8192, 'x'));
    disk.write("cache/yarn/v6/pkg", std::string(8192, 'x'));
    home.write("important/pip/keep", "mine");
    ASSERT_EQ(::symlink((disk / "cache").c_str(), (home / ".cache").c_str()), 0);

    auto sweep = CacheSweep::plan({home / ".cache/pip"}, {}, "test");
    ASSERT_EQ(sweep.toEmpty, std::vector<std::string>{disk / "cache/pip"});
    auto result = sweep.run(home.path(), 0);
    EXPECT_TRUE(folders::list(disk / "cache/pip").empty()) << "the cache on the other disk is cleared";
    EXPECT_TRUE(fileExists(disk / "cache/pip")) << "the cache folder itself stays";
    EXPECT_GT(result.tookGB, 0);
    EXPECT_TRUE(result.skipped.empty());

    auto later = CacheSweep::plan({home / ".cache/yarn"}, {}, "test");
    ASSERT_EQ(::unlink((home / ".cache").c_str()), 0);
    ASSERT_EQ(::symlink(home.path().c_str(), (home / ".cache").c_str()), 0);
    home.write("yarn/mine", "mine");
    auto refused = later.run(home.path(), 0);
    EXPECT_TRUE(fileExists(home / "yarn/mine"));
    EXPECT_TRUE(fileExists(disk / "cache/yarn/v6/pkg")) << "refused, not cleared where the plan looked either";
    EXPECT_EQ(refused.skipped, std::vector<std::string>{"yarn (a link on its way changed since Tolvar looked at it)"});
    EXPECT_NE(CacheSweep::text(refused).find("yarn (a link on its way changed"), std::string::npos);
}

// With the default cache list, clearing leaves Maven's repository alone: a jar installed there by
// hand (`mvn install:install-file`) has no server to come back from. The download caches go.
TEST(CacheSweep, TheDefaultListKeepsAHandInstalledJar) {
    TempDir home;
    test::ScopedEnv homeVariable("HOME", home.path());
    const std::string jar = home.write(".m2/repository/com/acme/tool/1.0/tool-1.0.jar", "only copy");
    home.write(".cache/pip/http/blob", std::string(8192, 'p'));
    auto result = CacheSweep::plan(Config{}.care.cleanCaches, {}, "asked").run(home.path(), 0);
    EXPECT_EQ(test::slurp(jar), "only copy");
    EXPECT_FALSE(fileExists(home / ".cache/pip/http"));
    EXPECT_GT(result.tookGB, 0);
}

// Nothing is passed over silently: a cache reached through another user's link, a cache that is
// itself a link, and an entry the delete refuses (another user's) each stay and are named in the
// answer with why. (The person's own link above a cache is followed: see the `~/.cache` case.)
TEST(CacheSweep, EveryCacheLeftAloneIsNamedWithWhy) {
    struct Case {
        const char* what;
        std::string cache;         // relative to the home folder
        std::string link, linkTo;  // a link made first, when named
        std::string named;         // a part of the answer
        std::string intact;        // relative to the home folder
    };
    const std::string never = " is a link, and Tolvar never deletes through one)";
    const std::vector<Case> cases{
        {"another user's link above the cache", "dot/work/cache", "dot/work", "work", "/dot/work",
         "work/cache/mine.txt"},
        {"the cache is a link", "dot/cache", "dot/cache", "work/cache", "/dot/cache" + never, "work/cache/mine.txt"},
        {"another user's entry inside", "work/cache", "", "", "Left in place: ", "work/cache/theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        home.write("work/cache/mine.txt", "mine");
        home.write("work/cache/theirs", "theirs");
        if (!c.link.empty()) {
            ASSERT_EQ(
                test::sh("mkdir -p '" + home / "dot" + "' && ln -s '" + home / c.linkTo + "' '" + home / c.link + "'"),
                0);
            if (c.cache != c.link && !test::giveToOtherUser(home / c.link))
                GTEST_SKIP() << "giving a link to another user needs root";
        } else if (!test::giveToOtherUser(home / "work/cache/theirs")) {
            GTEST_SKIP() << "giving a file to another user needs root";
        }
        auto result = CacheSweep::plan({home / c.cache}, {}, "asked").run(home.path(), 0);
        const auto text = CacheSweep::text(result);
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_TRUE(fileExists(home / c.intact)) << text;
    }
}

}  // namespace
}  // namespace tolvar
