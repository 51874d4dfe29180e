/*
 * Drives a deletion the person asks for through its three steps, on real files in temp folders.
 * start looks an id up in the stored report and either hands back a Go with the paths to delete or
 * says why not; run checks those paths against what the drill recorded and calls the injected
 * remover; finish turns the outcome into messages and takes a deleted leaf out of the report. The
 * working flag in DiskJobs::State ties them together: start sets it along with a Go, and finish
 * clears it. Several tests change the disk between start and run, where only run can notice.
 */
#include "disk/GrowthDeletion.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/mount.h>

#include "ChildMounts.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/ItemCheck.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// What the drill records of each path it may delete, looked at `at`.
std::vector<GrowthSeen> seenNow(const std::vector<std::string>& paths, Date at) {
    // A path that can't be identified is left out and fails the test without ending it, since
    // gtest's ASSERT macros can't be used in a function that returns a value.
    std::vector<GrowthSeen> seen;
    for (const auto& path : paths) {
        auto id = items::identify(path);
        EXPECT_TRUE(id) << path;
        if (id)
            seen.push_back(
                {path, id->device, id->inode, std::string(items::kindText(id->kind)), at, items::birthText(id->birth)});
    }
    return seen;
}

// A home folder with an old copy of a folder three levels down, and a place outside it.
struct Home {
    TempDir dir;
    // Built from the real path, so no link in the temp path itself stands above the fixture. dir
    // has to be declared before the paths that are made from it.
    std::string home = folders::realPath(dir.path()).value_or(dir.path()) + "/home";
    std::string outside = folders::realPath(dir.path()).value_or(dir.path()) + "/outside";
    std::string keep = home + "/work/old/v1/data";
    std::string gone = home + "/work/old/v2/data";
    std::vector<std::string> removed;  // what the remover was asked to remove

    Home() {
        dir.write("home/work/old/v1/data/a.bin", "aaaa");
        dir.write("home/work/old/v2/data/a.bin", "aaaa");
        dir.write("outside/data/precious.txt", "mine");
    }

    // The order of members counts: the first is the copy that stays, the rest are what deletes()
    // returns, so seen can be filled only after members is set. It is read from the disk at the
    // moment of the call, and gone must still exist then. The added second puts the look after the
    // write times of the fixture.
    GrowthLeaf copies() const {
        GrowthLeaf leaf;
        leaf.id = "c0ffee";
        leaf.kind = GrowthLeaf::Kind::copies;
        leaf.path = keep;
        leaf.name = "2 copies of data";
        leaf.gb = 2;
        leaf.members = std::vector<std::string>{keep, gone};
        leaf.verdict.level = GrowthVerdict::Level::suggest;
        leaf.verdict.why = "copies of the same folder";
        // Looked at after the fixture was written.
        leaf.seen = seenNow(leaf.deletes(), Date::now() + 1);
        return leaf;
    }

    // The report's date is the same fixed one as in facts() and tools(), so no time passes between
    // look and deletion. The records in seen use the real clock instead, as they are compared with
    // file times.
    std::optional<DiskReport> report() const {
        DiskReport r(Date{1'000'000});
        r.drill = DrillResult{};
        r.drill->leaves = {copies()};
        return r;
    }

    GrowthDeletion::Facts facts() const {
        return {home, {home}, {}, Date{1'000'000}, [](const std::string&) { return false; }};
    }

    // remove notes the path before it calls the real remover, so an empty removed means the
    // remover wasn't even asked. The lambda holds this, so the tools must not outlive their Home.
    DiskJobs::Tools tools() {
        DiskJobs::Tools t;
        t.now = [] { return Date{1'000'000}; };
        t.freeBefore = [] { return std::optional<double>(10.0); };
        t.rise = [](std::optional<double>) { return std::optional<double>(1.0); };
        t.remove = [this](const std::string& path, std::optional<folders::Identity> judged,
                          std::optional<FileTime> checkedAt) {
            removed.push_back(path);
            return folders::removeItem(path, home, judged, checkedAt);
        };
        return t;
    }
};

}  // namespace

TEST(GrowthDeletion, AnIdNotInTheLatestLookDeletesNothing) {
    Home h;
    DiskJobs::State state;
    const std::string answer = "Nothing was deleted: that item isn't in Tolvar's latest look at the disk";
    // No report, a report without a drill and a drill without this id all get the same answer.
    for (const auto& report :
         {std::optional<DiskReport>{}, std::optional<DiskReport>(DiskReport(Date{})), h.report()}) {
        auto started = GrowthDeletion::start(state, report, "feed", h.facts());
        EXPECT_FALSE(started.go);
        EXPECT_EQ(started.said, DiskJobs::Messages{DiskJobs::Message::event(answer)});
    }
    EXPECT_FALSE(state.working);
}

TEST(GrowthDeletion, DeletesEveryCopyButTheFirst) {
    Home h;
    DiskJobs::State state;
    auto report = h.report();
    auto started = GrowthDeletion::start(state, report, "c0ffee", h.facts());
    ASSERT_TRUE(started.go);
    EXPECT_TRUE(state.working);
    // keep comes first in members, so it isn't among the paths to go.
    EXPECT_EQ(started.go->paths, std::vector<std::string>{h.gone});

    auto done = GrowthDeletion::run(*started.go, h.tools());
    EXPECT_EQ(done.removed, 1);
    EXPECT_FALSE(fileExists(h.gone));
    EXPECT_TRUE(fileExists(h.keep + "/a.bin"));

    // finish edits the report it is given: the leaf leaves the drill, and reportChanged says so.
    auto filed = GrowthDeletion::finish(done, state, report);
    EXPECT_FALSE(state.working);
    ASSERT_EQ(filed.said.size(), 2u);
    EXPECT_EQ(filed.said[0].kind, DiskJobs::Message::Kind::notice);
    EXPECT_EQ(filed.said[0].why, "deleted at your request: copies of the same folder");
    EXPECT_TRUE(filed.said[1].text.starts_with("Deleted 2 copies of data: ")) << filed.said[1].text;
    EXPECT_TRUE(report->drill->leaves.empty());
    EXPECT_TRUE(filed.reportChanged);
}

TEST(GrowthDeletion, APathThatBecameALinkTouchesNothingOutside) {
    Home h;
    DiskJobs::State state;
    // One Go serves both rounds. It is made while the disk is as the drill saw it, so the refusal
    // has to come from run.
    auto started = GrowthDeletion::start(state, h.report(), "c0ffee", h.facts());
    ASSERT_TRUE(started.go);

    // The folder itself replaced by a link to the outside, and (second round) a folder above it.
    struct Case {
        std::string replaced;
        std::string target;
    };
    // In the second round gone resolves through v2 to outside/data, a real folder of the right
    // name, so a check for a link at the last path part alone would miss it.
    for (const Case& c : {Case{h.gone, h.outside + "/data"}, Case{h.home + "/work/old/v2", h.outside}}) {
        ASSERT_EQ(sh("rm -rf '" + c.replaced + "' && ln -s '" + c.target + "' '" + c.replaced + "'"), 0);
        h.removed.clear();
        auto done = GrowthDeletion::run(*started.go, h.tools());
        EXPECT_EQ(done.removed, 0) << c.replaced;
        // Refused before the remover is asked, not by the remover.
        EXPECT_TRUE(h.removed.empty()) << c.replaced;
        EXPECT_TRUE(fileExists(h.outside + "/data/precious.txt")) << c.replaced;
        std::optional<DiskReport> none;
        EXPECT_EQ(GrowthDeletion::finish(done, state, none).said.size(), 1u);
        // Takes the link away and makes the folder anew, so the next round has something to
        // replace.
        ASSERT_EQ(sh("rm '" + c.replaced + "' && mkdir -p '" + h.gone + "'"), 0);
    }
}

TEST(GrowthDeletion, NothingRemovedIsToldAndRefusalsNameTheReason) {
    Home h;
    DiskJobs::State state;
    std::optional<DiskReport> none;
    GrowthDeletion::Done done{"c0ffee", h.copies(), 0, std::nullopt};
    // Set by hand, as no start came before; finish has to clear it even when nothing was removed.
    state.working = true;
    auto filed = GrowthDeletion::finish(done, state, none);
    EXPECT_EQ(filed.said, DiskJobs::Messages{DiskJobs::Message::event(
                              "Nothing was deleted from 2 copies of data: the system refused or it was already gone")});
    EXPECT_FALSE(state.working);

    // A member outside what may be deleted (too near the root) refuses the whole finding.
    auto report = h.report();
    // home/work is just one level below home. keep stays first, so work is the path that would go.
    report->drill->leaves[0].members = std::vector<std::string>{h.keep, h.home + "/work"};
    auto started = GrowthDeletion::start(state, report, "c0ffee", h.facts());
    EXPECT_FALSE(started.go);
    EXPECT_EQ(started.said, DiskJobs::Messages{DiskJobs::Message::event(
                                "Left 2 copies of data in place: it's no longer something Tolvar offers to delete")});

    // Its app running.
    report = h.report();
    // The app is matched by name against the running list. The report is built anew because the
    // one above has altered members.
    report->drill->leaves[0].app = "Sketchbook";
    auto f = h.facts();
    f.running = {{"Sketchbook", ""}};
    started = GrowthDeletion::start(state, report, "c0ffee", f);
    EXPECT_FALSE(started.go);
    EXPECT_EQ(started.said,
              DiskJobs::Messages{DiskJobs::Message::event("Left 2 copies of data in place: Sketchbook is running")});
    EXPECT_FALSE(state.working);
}

namespace {

// The real remover in `home`, every path it is asked to remove recorded in `asked`.
DiskJobs::Tools removing(const std::string& home, std::vector<std::string>& asked) {
    // home is copied into the lambda but asked is held by reference, so the vector must outlive
    // the tools.
    DiskJobs::Tools tools;
    tools.freeBefore = [] { return std::optional<double>(1.0); };
    tools.rise = [](std::optional<double>) { return std::optional<double>(0.5); };
    tools.remove = [&asked, home](const std::string& path, std::optional<folders::Identity> judged,
                                  std::optional<FileTime> checkedAt) {
        asked.push_back(path);
        return folders::removeItem(path, home, judged, checkedAt);
    };
    return tools;
}

// Sets a file's modification time, so a change after the look shows whatever the clock's grain.
void touchAt(const std::string& path, Date at) {
    // Access and modification time get the same whole second, and a link is stamped itself, not
    // followed.
    struct timespec times[2] = {{static_cast<time_t>(at.seconds), 0}, {static_cast<time_t>(at.seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

// A finding is deleted only while each of its paths is the very item the drill saw: a leaf that
// was a cache file and is now a folder of the person's files, a folder above it swapped for a
// link to a folder with a file of the same name, a folder that got a new file, all stay.
TEST(GrowthDeletion, WhatChangedSinceTheLookIsNeverDeleted) {
    struct Case {
        const char* what;
        std::function<void(const std::string& home, Date look)> change;
        std::vector<std::string> intact;  // relative to the home folder
    };
    const std::vector<Case> cases{
        {"the cache file became a folder of the person's files",
         [](const std::string& home, Date) {
             // rm frees the old inode number and mkdir may get it again, so the number alone can't
             // tell the two apart; the recorded kind, file against folder, can.
             ASSERT_EQ(sh("rm '" + home + "/.cache/tool/blob.bin' && mkdir '" + home + "/.cache/tool/blob.bin' && " +
                          "for f in a b c; do echo mine > '" + home + "/.cache/tool/blob.bin/'$f.txt; done"),
                       0);
         },
         {".cache/tool/blob.bin/a.txt", ".cache/tool/blob.bin/b.txt", ".cache/tool/blob.bin/c.txt"}},
        {"the folder above it became a link to important work",
         [](const std::string& home, Date) {
             // The path still leads to a regular file called blob.bin, but to another one, reached
             // through the link.
             ASSERT_EQ(sh("mv '" + home + "/.cache/tool' '" + home + "/.cache/tool.old' && ln -s '" + home +
                          "/work/important' '" + home + "/.cache/tool'"),
                       0);
         },
         {"work/important/blob.bin", ".cache/tool.old/blob.bin"}},
        {"the cache file was replaced by another file",
         [](const std::string& home, Date) {
             // The new file is written under a second name while the old one still exists, so the
             // two have different inode numbers; mv then puts it in place. Path and kind are the
             // same as before.
             ASSERT_EQ(sh("echo new > '" + home + "/.cache/tool/blob.new' && mv '" + home + "/.cache/tool/blob.new' '" +
                          home + "/.cache/tool/blob.bin'"),
                       0);
         },
         {".cache/tool/blob.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string home = folders::realPath(dir.path()).value_or(dir.path()) + "/home";
        dir.write("home/.cache/tool/blob.bin", std::string(4096, 'x'));
        dir.write("home/work/important/blob.bin", "the person's file");
        GrowthLeaf leaf;
        leaf.id = "b10b";
        leaf.path = home + "/.cache/tool/blob.bin";
        leaf.name = "blob.bin in .cache";
        leaf.gb = 0.6;
        leaf.verdict.level = GrowthVerdict::Level::disposable;
        leaf.verdict.why = "a cache";
        // One second ahead, so the files just written count as older than the look.
        const Date look = Date::now() + 1;
        leaf.seen = seenNow({leaf.path}, look);
        DiskReport report(look);
        report.drill = DrillResult{};
        report.drill->leaves = {leaf};
        std::optional<DiskReport> stored = report;
        DiskJobs::State state;
        auto started = GrowthDeletion::start(state, stored, "b10b",
                                             {home, {home}, {}, look, [](const std::string&) { return false; }});
        // Nothing has changed yet, so start agrees; what follows puts run to the test.
        ASSERT_TRUE(started.go);

        c.change(home, look);
        std::vector<std::string> asked;
        auto done = GrowthDeletion::run(*started.go, removing(home, asked));
        EXPECT_EQ(done.removed, 0);
        EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
        for (const auto& file : c.intact) EXPECT_TRUE(fileExists(home + "/" + file)) << file;
        auto filed = GrowthDeletion::finish(done, state, stored);
        ASSERT_EQ(filed.said.size(), 1u);
        EXPECT_TRUE(filed.said[0].text.starts_with("Nothing was deleted from blob.bin in .cache: "))
            << filed.said[0].text;
        // Nothing went, so the finding stays in the report.
        EXPECT_EQ(stored->drill->leaves.size(), 1u);
        EXPECT_FALSE(state.working);
    }
}

TEST(GrowthDeletion, AFolderThatGotANewFileSinceTheLookStays) {
    Home h;
    DiskJobs::State state;
    auto started = GrowthDeletion::start(state, h.report(), "c0ffee", h.facts());
    ASSERT_TRUE(started.go);
    const std::string added = h.gone + "/new-work.txt";
    ASSERT_EQ(sh("echo mine > '" + added + "'"), 0);
    // The look lies a second in the future, so a file made right now could still count as older.
    // With the look at T+1 the stamp is T+61. Entry 0 is the record of gone, the one path to
    // delete.
    touchAt(added, started.go->leaf.seen->at(0).at + 60);
    auto done = GrowthDeletion::run(*started.go, h.tools());
    EXPECT_EQ(done.removed, 0);
    EXPECT_TRUE(h.removed.empty());
    EXPECT_TRUE(fileExists(added));
    ASSERT_TRUE(done.changed);
    EXPECT_NE(done.changed->find("changed since Tolvar looked at it"), std::string::npos) << *done.changed;
}

TEST(GrowthDeletion, AFindingFromADrillThatKeptNoRecordOfWhatItSawIsNotDeleted) {
    Home h;
    DiskJobs::State state;
    auto report = h.report();
    // Without seen there is nothing to compare the disk with, so start itself refuses and hands
    // out no Go.
    report->drill->leaves[0].seen.reset();
    auto started = GrowthDeletion::start(state, report, "c0ffee", h.facts());
    EXPECT_FALSE(started.go);
    EXPECT_FALSE(state.working);
    ASSERT_EQ(started.said.size(), 1u);
    EXPECT_TRUE(started.said[0].text.starts_with("Nothing was deleted from 2 copies of data: Tolvar can't tell"))
        << started.said[0].text;
    EXPECT_TRUE(fileExists(h.gone + "/a.bin"));
}

// A request naming a leaf reached through a folder of the person's bind-mounted below a watched
// cache folder (a forged report, or one written before the drill kept off mounts) deletes nothing
// there, whether it names the new file in it or the mount point itself, and says why.
TEST(GrowthDeletion, ALeafReachedThroughAMountBelowTheWatchedFolderIsRefused) {
    TempDir dir;
    const std::string home = folders::realPath(dir.path()).value_or(dir.path()) + "/home";
    dir.write("home/Documents/video.mp4", std::string(8192, 'v'));
    const std::string docs = home + "/.cache/app7/data/docs";
    ASSERT_EQ(sh("mkdir -p '" + docs + "'"), 0);
    // The callback runs in a child with mounts of its own, and failed checks there show in the
    // status. Documents is therefore looked at once more at the end, from the parent.
    const int status = test::inPrivateMounts([&] {
        // A bind mount within one file system keeps the device number, so comparing devices can't
        // reveal it.
        ASSERT_EQ(::mount((home + "/Documents").c_str(), docs.c_str(), nullptr, MS_BIND, nullptr), 0);
        for (const std::string& path : {docs + "/video.mp4", docs}) {
            SCOPED_TRACE(path);
            GrowthLeaf leaf;
            leaf.id = "d0c5";
            leaf.path = path;
            leaf.name = "docs in app7";
            leaf.gb = 0.6;
            leaf.verdict.level = GrowthVerdict::Level::disposable;
            leaf.verdict.why = "a cache";
            const Date look = Date::now() + 1;
            // Recorded through the mount, so the item is the same one when run looks. What refuses
            // it is the mount on the way, not a change.
            leaf.seen = seenNow({path}, look);
            std::optional<DiskReport> stored = DiskReport(look);
            stored->drill = DrillResult{};
            stored->drill->leaves = {leaf};
            DiskJobs::State state;
            auto started = GrowthDeletion::start(state, stored, "d0c5",
                                                 {home, {home}, {}, look, [](const std::string&) { return false; }});
            ASSERT_TRUE(started.go);
            std::vector<std::string> asked;
            auto done = GrowthDeletion::run(*started.go, removing(home, asked));
            EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
            EXPECT_EQ(done.removed, 0);
            EXPECT_TRUE(fileExists(home + "/Documents/video.mp4"));
            auto said = GrowthDeletion::finish(done, state, stored).said;
            ASSERT_EQ(said.size(), 1u);
            // Both paths give the same text: it names the mount point, also when the leaf is the
            // file below it.
            EXPECT_EQ(said[0].text, "Nothing was deleted from docs in app7: " + docs +
                                        " is where another file system is mounted, and Tolvar deletes only on the "
                                        "file system of the folder it watches");
        }
        ::umount2(docs.c_str(), MNT_DETACH);
    });
    // Without the rights to make such mounts nothing was tested, so this is a skip and not a pass.
    if (status == test::noPrivateMounts) GTEST_SKIP() << "needs a mount namespace of its own (root or CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << "the checks in the child failed (see above)";
    EXPECT_TRUE(fileExists(home + "/Documents/video.mp4"));
}
