#include "disk/GrowthDeletion.hpp"

#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// A home folder with an old copy of a folder three levels down, and a place outside it.
struct Home {
    TempDir dir;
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
        return leaf;
    }

    std::optional<DiskReport> report() const {
        DiskReport r(Date{1'000'000});
        r.drill = DrillResult{};
        r.drill->leaves = {copies()};
        return r;
    }

    GrowthDeletion::Facts facts() const {
        return {home, {home}, {}, Date{1'000'000}, [](const std::string&) { return false; }};
    }

    DiskJobs::Tools tools() {
        DiskJobs::Tools t;
        t.now = [] { return Date{1'000'000}; };
        t.freeBefore = [] { return std::optional<double>(10.0); };
        t.rise = [](std::optional<double>) { return std::optional<double>(1.0); };
        t.remove = [this](const std::string& path) {
            removed.push_back(path);
            return folders::removeItem(path, home);
        };
        return t;
    }
};

}  // namespace

TEST(GrowthDeletion, AnIdNotInTheLatestLookDeletesNothing) {
    Home h;
    DiskJobs::State state;
    const std::string answer = "Nothing was deleted: that item isn't in Tolvar's latest look at the disk";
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
    EXPECT_EQ(started.go->paths, std::vector<std::string>{h.gone});

    auto done = GrowthDeletion::run(*started.go, h.tools());
    EXPECT_EQ(done.removed, 1);
    EXPECT_FALSE(fileExists(h.gone));
    EXPECT_TRUE(fileExists(h.keep + "/a.bin"));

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
    auto started = GrowthDeletion::start(state, h.report(), "c0ffee", h.facts());
    ASSERT_TRUE(started.go);

    // The folder itself replaced by a link to the outside, and (second round) a folder above it.
    struct Case {
        std::string replaced;
        std::string target;
    };
    for (const Case& c : {Case{h.gone, h.outside + "/data"}, Case{h.home + "/work/old/v2", h.outside}}) {
        ASSERT_EQ(sh("rm -rf '" + c.replaced + "' && ln -s '" + c.target + "' '" + c.replaced + "'"), 0);
        h.removed.clear();
        auto done = GrowthDeletion::run(*started.go, h.tools());
        EXPECT_EQ(done.removed, 0) << c.replaced;
        EXPECT_TRUE(h.removed.empty()) << c.replaced;
        EXPECT_TRUE(fileExists(h.outside + "/data/precious.txt")) << c.replaced;
        std::optional<DiskReport> none;
        EXPECT_EQ(GrowthDeletion::finish(done, state, none).said.size(), 1u);
        ASSERT_EQ(sh("rm '" + c.replaced + "' && mkdir -p '" + h.gone + "'"), 0);
    }
}

TEST(GrowthDeletion, NothingRemovedIsToldAndRefusalsNameTheReason) {
    Home h;
    DiskJobs::State state;
    std::optional<DiskReport> none;
    GrowthDeletion::Done done{"c0ffee", h.copies(), 0, std::nullopt};
    state.working = true;
    auto filed = GrowthDeletion::finish(done, state, none);
    EXPECT_EQ(filed.said, DiskJobs::Messages{DiskJobs::Message::event(
                              "Nothing was deleted from 2 copies of data: the system refused or it was already gone")});
    EXPECT_FALSE(state.working);

    // A member outside what may be deleted (too near the root) refuses the whole finding.
    auto report = h.report();
    report->drill->leaves[0].members = std::vector<std::string>{h.keep, h.home + "/work"};
    auto started = GrowthDeletion::start(state, report, "c0ffee", h.facts());
    EXPECT_FALSE(started.go);
    EXPECT_EQ(started.said, DiskJobs::Messages{DiskJobs::Message::event(
                                "Left 2 copies of data in place: it's no longer something Tolvar offers to delete")});

    // Its app running.
    report = h.report();
    report->drill->leaves[0].app = "Sketchbook";
    auto f = h.facts();
    f.running = {{"Sketchbook", ""}};
    started = GrowthDeletion::start(state, report, "c0ffee", f);
    EXPECT_FALSE(started.go);
    EXPECT_EQ(started.said,
              DiskJobs::Messages{DiskJobs::Message::event("Left 2 copies of data in place: Sketchbook is running")});
    EXPECT_FALSE(state.working);
}
