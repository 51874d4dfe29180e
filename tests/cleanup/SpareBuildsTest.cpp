/*
 * Checks which leftover builds of Next.js and Flutter projects are offered for deletion, and that
 * clearing judges each folder again before it removes it. Some tests work with real folders and a
 * real process that poses as a server; others pass plain values with a fixed time, so ages are
 * exact. Folder sizes come from a function given by the test, which allows gigabytes without
 * writing them. The usual path is to find or measure candidates, hand them to clear and then look
 * at both the result and the disk.
 */
#include "cleanup/SpareBuilds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "cleanup/FlutterCaches.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

void run(const std::string& line) { ASSERT_EQ(sh(line), 0) << line; }
std::string real(const std::string& path) { return folders::realPath(path).value_or(path); }
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// 1 << 30 bytes is 1,073,741,824, which still fits a 32-bit int and gives a freedGB of exactly 1.
ProjectBuilds::FolderBytes aGigabyte(const std::string&) { return {1 << 30, 1 << 30}; }

// A Next.js project with the build a server serves and an unfinished older one two days old.
struct NextProject {
    TempDir dir;
    std::string root = real(dir.path()) + "/web";
    NextProject() {
        // BUILD_ID is what makes a build complete, so .next-old without it is unfinished. The old
        // dates are set last because creating something in a folder renews that folder's time.
        run("mkdir -p '" + root + "/.next' '" + root + "/.next-old/cache' && cd '" + root +
            "'"
            " && touch next.config.js .next/BUILD_ID && touch -d '2 days ago' .next-old/cache .next-old");
    }
    // servers() looks beyond this fixture, so a server of another project on the same machine is
    // filtered out here.
    std::vector<SpareBuilds::Server> serversHere() const {
        std::vector<SpareBuilds::Server> out;
        for (const auto& s : SpareBuilds::servers())
            if (s.project == root) out.push_back(s);
        return out;
    }
};

}  // namespace

TEST(SpareBuilds, ARunningServerKeepsItsBuildAndAnOldUnservedOneIsSpare) {
    NextProject p;
    Date now = Date::now();
    auto found = SpareBuilds::folders(p.root, now);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(SpareBuilds::spare(found, p.serversHere(), now).empty());  // no server: nothing is spare

    std::string sleepPath = real("/bin/sleep");
    // "exec -a" makes sleep run under the name next-server; it is a bash feature, hence bash and
    // not sh. The cd comes first because the working folder ties the process to the project.
    ChildProcess server({"/bin/bash", "-c", "cd '" + p.root + "' && exec -a next-server " + sleepPath + " 600"});
    ASSERT_TRUE(waitFor([&] { return !p.serversHere().empty(); }, 10));
    auto servers = p.serversHere();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].serves, p.root + "/.next");
    EXPECT_FALSE(servers[0].launcher);
    auto spareOnes = SpareBuilds::spare(found, servers, now);
    ASSERT_EQ(spareOnes.size(), 1u);
    EXPECT_EQ(spareOnes[0].path, p.root + "/.next-old");
    EXPECT_FALSE(spareOnes[0].complete);

    auto measured = SpareBuilds::measureNext(now, aGigabyte);
    // measureNext also covers other running servers, whose builds would upset the count.
    std::erase_if(measured, [&](const BuildFolder& b) { return b.projectPath != p.root; });
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].kind, "spare Next.js build");
    EXPECT_EQ(measured[0].spare, true);

    // Cleared while the server still runs; the build it serves stays.
    auto cleared = SpareBuilds::clear(measured, now, aGigabyte, nullptr);
    EXPECT_DOUBLE_EQ(cleared.freedGB, 1);
    EXPECT_FALSE(exists(p.root + "/.next-old"));
    // The served build survives although the size function gives it the same gigabyte as the spare
    // one.
    EXPECT_TRUE(exists(p.root + "/.next/BUILD_ID"));
}

TEST(SpareBuilds, TheNewestCompleteUnservedBuildAndOneStillReadStay) {
    Date now{1'800'000'000};
    // Times are given as days before now, and the last value says whether the build is complete.
    std::vector<SpareBuilds::Found> found{{"/w/.next", now - 9 * 86'400, true},
                                          {"/w/.next-a", now - 5 * 86'400, true},
                                          {"/w/.next-b", now - 3 * 86'400, true},
                                          {"/w/.next-c", now - 4 * 86'400, false},
                                          {"/w/.next-d", now - 0.5 * 86'400, false}};
    // One server serves .next, and a launcher still has a file in .next-c open. Either use is
    // enough to keep a build.
    std::vector<SpareBuilds::Server> servers{{"/w", "/w/.next", {}, false}, {"/w", "/w/.next", {"/w/.next-c/x"}, true}};
    auto spareOnes = SpareBuilds::spare(found, servers, now);
    // .next is served, .next-c is being read and .next-d is only half a day old. Of the two left,
    // .next-b is the newer complete one and stays as a reserve, which leaves .next-a.
    ASSERT_EQ(spareOnes.size(), 1u);
    EXPECT_EQ(spareOnes[0].path, "/w/.next-a");
    // Only a launcher: what it serves counts; the newest complete one of the rest stays.
    auto byLauncher = SpareBuilds::spare(found, {{"/w", "/w/.next-b", {}, true}}, now);
    // Now .next-b is served, so .next-a, five days old, is the newest complete one of the rest and
    // stays. With nothing reading it, the unfinished .next-c becomes spare as well.
    ASSERT_EQ(byLauncher.size(), 2u);
    EXPECT_EQ(byLauncher[0].path, "/w/.next");
    EXPECT_EQ(byLauncher[1].path, "/w/.next-c");
}

TEST(SpareBuilds, ClearingSkipsWhatIsNoLongerSpareAndKindsItDoesNotHandle) {
    NextProject p;
    Date now = Date::now();
    // The spare flag set on each entry is not enough. The first needs a running server to be
    // spare, the second has a kind this cleaner does not handle, and the third belongs to a
    // project path outside the fixture.
    std::vector<BuildFolder> folders{
        {p.root + "/.next-old", "web", p.root, "spare Next.js build", 1, 2, 1.0, true},  // no server runs
        {p.root + "/node_modules", "web", p.root, "installed packages", 1, 2, 1.0, true},
        {p.root + "/build", "app", "/elsewhere/app", "Flutter build output (idle worktree)", 1, 2, 1.0, true},
    };
    auto cleared = SpareBuilds::clear(folders, now, aGigabyte, nullptr);
    // Each refused folder adds its project's name, so "web" appears twice; the order is not that
    // of the input.
    EXPECT_EQ(cleared, (ProjectBuilds::Cleared{0, {"app", "web", "web"}}));
    EXPECT_TRUE(exists(p.root + "/.next-old"));
}

TEST(IdleFlutter, ABuildHoldingAReleaseAppIsNeverOfferedOrCleared) {
    TempDir dir;
    std::string root = real(dir.path());
    // Three folders with a "build" inside: "app" holds a release package, "debugonly" a debug one,
    // and "lib" has no pubspec.yaml and so is no Flutter project.
    run("cd '" + root +
        "' && mkdir -p app/build/outputs/apk app/.dart_tool lib/build debugonly/build"
        " && touch app/pubspec.yaml app/build/outputs/apk/app-release.apk app/.dart_tool/x"
        " && touch debugonly/pubspec.yaml debugonly/build/app-debug.apk lib/build/x");
    // The release keeps app/build out of the list but not the .dart_tool beside it.
    EXPECT_EQ(IdleFlutter::folders(root + "/app"), std::vector<std::string>{root + "/app/.dart_tool"});
    EXPECT_EQ(IdleFlutter::folders(root),
              (std::vector<std::string>{root + "/app/.dart_tool", root + "/debugonly/build"}));
    EXPECT_TRUE(IdleFlutter::holdsReleaseApp(root + "/app/build", 50'000));
    // A debug package does not count here, unlike in ProjectBuilds::holdsRelease, which accepts
    // one.
    EXPECT_FALSE(IdleFlutter::holdsReleaseApp(root + "/debugonly/build", 50'000));

    std::vector<BuildFolder> folders{
        {root + "/app/build", "app", root + "/app", std::string(IdleFlutter::kind), 1, 2, 1.0, true},
        {root + "/app/.dart_tool", "app", root + "/app", std::string(IdleFlutter::kind), 0.5, 2, 0.5, true},
    };
    // Without a check function nothing is deleted, and the project is named once for its two
    // folders.
    EXPECT_EQ(IdleFlutter::clear(folders, nullptr), (ProjectBuilds::Cleared{0, {"app"}}));
    std::vector<std::string> done;
    auto cleared = IdleFlutter::clear(
        folders, [](const std::string&) { return true; }, &done);
    ASSERT_EQ(cleared.touched.size(), 1u) << "the project folder's time moved with the delete";
    EXPECT_EQ(cleared.touched[0].first.path, root + "/app");
    cleared.touched.clear();
    // Only the 0.5 of .dart_tool is counted. app/build stays for its release, yet the project is
    // not listed as skipped, since one of its folders was cleared.
    EXPECT_EQ(cleared, (ProjectBuilds::Cleared{0.5, {}}));
    EXPECT_EQ(done, std::vector<std::string>{"app"});
    EXPECT_TRUE(exists(root + "/app/build/outputs/apk/app-release.apk"));
    EXPECT_FALSE(exists(root + "/app/.dart_tool"));
}

TEST(IdleFlutter, IdleWorktreesAreQuietFlutterProjectsThatAreNotFinished) {
    TempDir dir;
    dir.write("flutter/app/pubspec.yaml", "");
    // The only pubspec.yaml here lies in a hidden folder, so this tree does not count as a Flutter
    // project.
    dir.write("hidden/.app/pubspec.yaml", "");
    Date now{1'800'000'000};
    // Last active ten hours ago, well over the four hours passed to idle below.
    IdleFlutter::Tree quiet{dir / "flutter", false, 1, false, std::nullopt, now - 10 * 3'600, std::nullopt};
    IdleFlutter::Tree finished{dir / "flutter", true, 0, false, std::nullopt, now - 2 * 3'600, std::nullopt};
    IdleFlutter::Tree hidden{dir / "hidden", false, 1, false, std::nullopt, now - 10 * 3'600, std::nullopt};
    IdleFlutter::Tree busy = quiet;
    busy.inUse = true;
    auto never = [](const IdleFlutter::Tree&) { return std::optional<Date>(); };
    EXPECT_EQ(IdleFlutter::idle({quiet, finished, hidden, busy}, 4, now, never), std::vector<IdleFlutter::Tree>{quiet});
    // An edit a minute ago overrules the ten quiet hours, so files are looked at as well as
    // recorded activity.
    auto justEdited = [&](const IdleFlutter::Tree&) { return std::optional<Date>(now - 60); };
    EXPECT_TRUE(IdleFlutter::idle({quiet}, 4, now, justEdited).empty());

    dir.write("flutter/app/lib/main.dart", "");
    dir.write("flutter/app/build/new.o", "");
    // Set after all the writes, because each new file renews the time of its folder. The files in
    // "build" keep their fresh time on purpose.
    run("touch -d '@1700000000' '" + dir / "flutter/app/lib/main.dart" + "' '" + dir / "flutter/app/lib" + "' '" +
        dir / "flutter/app/pubspec.yaml" + "' '" + dir / "flutter/app" + "'");
    auto last = IdleFlutter::lastEdit(dir / "flutter", 50'000, now);
    ASSERT_TRUE(last);
    EXPECT_LT(last->seconds, 1'700'000'001);  // the edit inside "build" does not count
    // With a limit of one entry the search can't finish, and the answer is then now: a tree too
    // large to look through counts as just edited.
    EXPECT_EQ(IdleFlutter::lastEdit(dir / "flutter", 1, now), now);
}

TEST(FlutterCaches, OfFiveOldCacheFoldersTheNewestThreeStay) {
    TempDir dir;
    std::string project = real(dir.path()) + "/app";
    std::string caches = project + "/.dart_tool/flutter_build";
    run("mkdir -p '" + caches + "' && touch '" + project + "/pubspec.yaml'");
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        // Repeats one hex digit 32 times, so the first name is 32 zeros and the next 32 ones.
        std::string name(32, "0123456789abcdef"[i]);
        names.push_back(caches + "/" + name);
        // The ages run from 20 days for the first folder down to 16 for the last, so the first two
        // are the oldest.
        run("mkdir -p '" + names.back() + "' && touch -d '" + std::to_string(20 - i) + " days ago' '" + names.back() +
            "'");
    }
    // One name is a character short and the other is not hexadecimal. Both folders are new, so if
    // they counted they would take two of the three places kept for the newest and more real
    // entries would be offered.
    run("mkdir -p '" + caches + "/" + std::string(31, 'a') + "' '" + caches + "/" + std::string(32, 'g') + "'");
    EXPECT_EQ(FlutterCaches::projects({dir.path(), "relative"}), std::vector<std::string>{project});
    Date now = Date::now();
    auto measured = FlutterCaches::measure({project}, now, [](const std::string&) {
        return ProjectBuilds::FolderBytes{12 << 20, 12 << 20};
    });
    // At 12 MB a folder the two oldest are offered; at 8 MB, further down, nothing is worth
    // offering.
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured[0].path, names[0]);
    EXPECT_EQ(measured[1].path, names[1]);
    EXPECT_EQ(measured[0].kind, "old Flutter build cache");
    EXPECT_EQ(measured[0].project, "app");
    EXPECT_TRUE(FlutterCaches::measure({project}, now, [](const std::string&) {
                    return ProjectBuilds::FolderBytes{8 << 20, 8 << 20};
                }).empty());

    // The cleaner deletes them once they are found old again.
    auto cleared = SpareBuilds::clear(
        measured, now,
        [](const std::string&) {
            return ProjectBuilds::FolderBytes{12 << 20, 0};
        },
        nullptr);
    EXPECT_EQ(cleared.skipped, std::vector<std::string>{});
    EXPECT_FALSE(exists(names[0]));
    EXPECT_FALSE(exists(names[1]));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(exists(names[i]));
}

TEST(FlutterCaches, ProjectNamesAndCacheEntries) {
    // Up to two folders after "worktrees" make the name, so a plain worktree gives only its own.
    // The root has no last part and stays "/".
    EXPECT_EQ(projectName("/Users/u/worktrees/repo/feature"), "repo/feature");
    EXPECT_EQ(projectName("/Users/u/worktrees/feature"), "feature");
    EXPECT_EQ(projectName("/"), "/");
    // An entry needs 32 hex digits in either case. The next path has 31, and the one after lacks
    // the dot of .dart_tool.
    EXPECT_TRUE(FlutterCaches::isCacheEntry("/p/.dart_tool/flutter_build/0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(FlutterCaches::isCacheEntry("/p/.dart_tool/flutter_build/0123456789abcdefABCDEF012345678"));
    EXPECT_FALSE(FlutterCaches::isCacheEntry("/p/dart_tool/flutter_build/0123456789abcdefABCDEF0123456789"));
    Date now{1'800'000'000};
    std::vector<FlutterCaches::Used> entries;
    // Four entries are one more than the three that are kept anyway, so only the age of 23 hours
    // protects the last.
    for (int i = 0; i < 4; ++i) entries.push_back({"/c/" + std::to_string(i), now - 23 * 3'600 - i});
    EXPECT_TRUE(FlutterCaches::old(entries, now).empty());  // used within a day
}
