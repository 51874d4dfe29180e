// The folder watcher on a temp tree: changes show after the latency, cut at the table's depth;
// the helper's own home never counts; the table's cap and its save.
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "disk/FolderWatch.hpp"
#include "foundation/Files.hpp"
#include "platform/FileSystem.hpp"
#include "platform/dispatch/DispatchClock.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {
namespace {

using test::sh;
using test::TempDir;
using test::TempHome;

// Time moves only when a test says so. The members stand in the order they need each other: queue
// takes ticks, and watch takes a pointer to queue. Destruction runs the other way, so watch goes
// before the queue it points to and the temp folders go last.
struct Rig {
    TempHome helperHome;
    TempDir tree;
    std::string root = FileSystem::realPath(tree.path());
    std::shared_ptr<ManualClock> ticks = std::make_shared<ManualClock>();
    SerialQueue queue{"tolvar.folders", SerialQueue::Manual{ticks}};
    // Separate from ticks: ticks drive the queue's delays, while now becomes the time of an entry.
    Date now{1'800'000'000};
    FolderWatch watch{
        {root, FileSystem::realPath(helperHome.path())}, helperHome / "disk-changes.json", &queue, [this] {
            return now;
        }};

    // Delivers what inotify has seen, then lets the latency pass.
    void settle(double seconds) {
        // The first drain has to come before the clock moves, since the wait begins once the
        // events have been read; the second runs what the advance made due.
        queue.runUntilIdle();
        ticks->advance(seconds);
        queue.runUntilIdle();
    }
};

// A shallow entry gets a bar after its path, as in the table's own keys. In byte order '/' comes
// before '|', so "/p/q|" sorts ahead of "/p|" and the expected lists run from the deepest path up
// to the root.
std::vector<std::string> pathsOf(const std::vector<ChangeTable::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path + (e.shallow ? "|" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FolderWatch, ADeepTreeMadeInOneGoShowsAfterTheLatencyAtTheCutDepth) {
    Rig rig;
    rig.watch.start(60);
    ASSERT_TRUE(rig.watch.isRunning());
    ASSERT_EQ(sh("mkdir -p '" + rig.root + "/p/q/r/s/t' && echo x > '" + rig.root + "/p/q/r/s/t/file'"), 0);
    rig.settle(61);
    // Making an item changes the folder that holds it: t changes s, and the file changes t. The
    // path /p/q/r/s/t lies five levels below the root and is cut to /p/q/r/s, which merges the two
    // into one entry without a bar.
    auto paths = pathsOf(rig.watch.changed(Date{0}));
    const auto& r = rig.root;
    // Every level made before its watch went in still shows; the bottom two are cut to four levels.
    EXPECT_EQ(paths, (std::vector<std::string>{r + "/p/q/r/s", r + "/p/q/r|", r + "/p/q|", r + "/p|", r + "|"}));
    for (const auto& e : rig.watch.changed(Date{0})) EXPECT_EQ(e.at, rig.now);
}

// Most growth happens deep in existing folders (a model cache's blobs, six levels down).
TEST(FolderWatch, AChangeDeepInAnExistingFolderShowsCutToTheTablesDepth) {
    Rig rig;
    // Made before start, so only the write of blob counts. Its folder is six levels down: .cache,
    // hub, models--x and blobs are kept, sha and part are cut off.
    ASSERT_EQ(sh("mkdir -p '" + rig.root + "/.cache/hub/models--x/blobs/sha/part'"), 0);
    rig.watch.start(60);
    ASSERT_EQ(sh("echo x > '" + rig.root + "/.cache/hub/models--x/blobs/sha/part/blob'"), 0);
    rig.settle(61);
    EXPECT_EQ(pathsOf(rig.watch.changed(Date{0})),
              (std::vector<std::string>{rig.root + "/.cache/hub/models--x/blobs"}));
}

TEST(FolderWatch, SaysOnceWhenTheWatchBudgetRunsOut) {
    TempHome helperHome;
    TempDir tree;
    auto root = FileSystem::realPath(tree.path());
    ASSERT_EQ(sh("mkdir -p '" + root + "/a' '" + root + "/b' '" + root + "/c'"), 0);
    auto ticks = std::make_shared<ManualClock>();
    SerialQueue queue{"tolvar.folders", SerialQueue::Manual{ticks}};
    // The last argument is the budget. The root and its three folders need four watches against a
    // limit of three, so the limit is met inside start, and tellWith has to be set before that.
    FolderWatch watch{{root}, helperHome / "disk-changes.json", &queue, [] { return Date{1'800'000'000}; }, 3};
    std::vector<std::string> told;
    watch.tellWith([&](const std::string& text) { told.push_back(text); });
    watch.start(60);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "Folder watching reached its limit at 3 folders: changes in the folders beyond them are not seen");
    ASSERT_EQ(sh("mkdir -p '" + root + "/d/e' '" + root + "/f'"), 0);
    queue.runUntilIdle();
    ticks->advance(61);
    queue.runUntilIdle();
    EXPECT_EQ(told.size(), 1u);
}

TEST(FolderWatch, EventsWaitForTheLatency) {
    Rig rig;
    rig.watch.start(60);
    ASSERT_EQ(sh("mkdir '" + rig.root + "/a'"), 0);
    rig.settle(10);
    EXPECT_EQ(rig.watch.ignoring().size(), 1u);
    // Nothing noted yet: the batch waits 60 s (changed() would deliver it at once).
    rig.settle(49);
    // 59 s have passed, one short of the latency. Moving now before the last 2 s shows which time
    // an entry gets: that of the delivery, not that of the mkdir.
    rig.now = rig.now + 100;
    rig.settle(2);
    auto entries = rig.watch.changed(Date{0});
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().at, rig.now);
}

TEST(FolderWatch, ChangesInsideTheHelpersHomeShowNothing) {
    Rig rig;
    rig.watch.start(60);
    // Rig lists the helper's home among the watched roots, so only the ignoring keeps these writes
    // out.
    rig.helperHome.write("status.json", "{}");
    sh("mkdir -p '" + rig.helperHome / "logs/x" + "'");
    rig.settle(61);
    EXPECT_TRUE(rig.watch.changed(Date{0}).empty());
}

TEST(FolderWatch, StopSavesStopBeforeStartWritesNothing) {
    Rig rig;
    rig.watch.stop();
    EXPECT_FALSE(fileExists(rig.helperHome / "disk-changes.json"));
    rig.watch.start(60);
    sh("mkdir '" + rig.root + "/a'");
    rig.settle(61);
    rig.watch.stop();
    auto saved = ChangeTable::load(rig.helperHome / "disk-changes.json");
    // mkdir changes the root, which is saved under its shallow key with the bar. Nothing was made
    // inside a, so a has no entry.
    EXPECT_EQ(saved.entries.size(), 1u);
    EXPECT_TRUE(saved.entries.count(rig.root + "|"));
}

TEST(ChangeTable, CutsAtTheDepthBelowTheLongestRoot) {
    const std::vector<std::string> roots{"/h", "/h/inner"};
    const std::vector<std::string> ignoring{"/h/.tolvar"};
    struct Case {
        const char* path;
        std::optional<ChangeTable::Entry> entry;
    };
    // Measured from the longest root, /h/inner/a/b/c/d/e keeps four levels below /h/inner;
    // measured from /h it would end at /h/inner/a/b/c. /hx/a shows that a root matches whole path
    // parts, not just leading letters.
    for (const auto& c : std::vector<Case>{{"/h/", ChangeTable::Entry{"/h", true, Date{}}},
                                           {"/h/a/b/c", ChangeTable::Entry{"/h/a/b/c", true, Date{}}},
                                           {"/h/a/b/c/d/e", ChangeTable::Entry{"/h/a/b/c/d", false, Date{}}},
                                           {"/h/inner/a/b/c/d/e", ChangeTable::Entry{"/h/inner/a/b/c/d", false, Date{}}},
                                           {"/h/.tolvar/x", std::nullopt},
                                           {"/elsewhere/a", std::nullopt},
                                           {"/hx/a", std::nullopt}})
        EXPECT_EQ(ChangeTable::cut(c.path, roots, ignoring), c.entry) << c.path;
}

TEST(ChangeTable, TheTwoThousandAndFirstEntryPrunesToTheNewest1800) {
    ChangeTable table;
    for (int i = 0; i < 2000; ++i) table.note("/h/" + std::to_string(i), {"/h"}, {}, Date{double(i)});
    EXPECT_EQ(table.entries.size(), 2000u);
    table.note("/h/new", {"/h"}, {}, Date{5000});
    // The new entry and the 1799 newest old ones make 1800: 201 to 1999 stay, 0 to 200 go.
    ASSERT_EQ(table.entries.size(), 1800u);
    EXPECT_TRUE(table.entries.count("/h/new|"));
    EXPECT_TRUE(table.entries.count("/h/201|"));
    EXPECT_FALSE(table.entries.count("/h/200|"));
    // The bound is inclusive, and the newest comes first.
    auto since = table.changed(Date{1999});
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].path, "/h/new");
    EXPECT_EQ(since[1].at, Date{1999});
}

TEST(ChangeTable, ShallowAndDeepEntriesLiveSideBySideAndReload) {
    TempDir dir;
    ChangeTable table;
    table.note("/h/a/b/c", {"/h"}, {}, Date{1});
    table.note("/h/a/b/c/d/e", {"/h"}, {}, Date{2});
    // d/e and d/f are both cut to /h/a/b/c/d, so this note takes over the entry and moves its time
    // from 2 to 3.
    table.note("/h/a/b/c/d/f", {"/h"}, {}, Date{3});
    EXPECT_EQ(table.entries.size(), 2u);
    EXPECT_TRUE(table.entries.count("/h/a/b/c|"));
    EXPECT_EQ(table.entries["/h/a/b/c/d"].at, Date{3});
    ASSERT_TRUE(table.save(dir / "t.json").ok());
    EXPECT_EQ(ChangeTable::load(dir / "t.json"), table);
    // This entry has no time. The load gives an empty table and moves the file aside, so its
    // content is kept under another name.
    dir.write("bad.json", R"({"entries":{"x":{"path":"x","shallow":true}}})");
    EXPECT_TRUE(ChangeTable::load(dir / "bad.json").entries.empty());
    EXPECT_TRUE(fileExists(dir / "bad.json.unreadable"));
    EXPECT_FALSE(fileExists(dir / "bad.json"));
}

TEST(ChangeTable, WatchedRootsAddTheParentOfATemporaryFolderNamedT) {
    TempDir dir;
    sh("mkdir -p '" + dir / "var/T" + "' '" + dir / "home" + "' '" + dir / "tmp" + "'");
    auto base = FileSystem::realPath(dir.path());
    // The parent is added for var/T but not for tmp. The roots come back as real paths, hence
    // base.
    EXPECT_EQ(watchedRoots(dir / "home", dir / "var/T"), (std::vector<std::string>{base + "/home", base + "/var"}));
    EXPECT_EQ(watchedRoots(dir / "home", dir / "tmp"), (std::vector<std::string>{base + "/home"}));
}

}  // namespace
}  // namespace tolvar
