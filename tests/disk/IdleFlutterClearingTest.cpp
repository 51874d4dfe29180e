/*
 * Runs one clearing with a faked clear and checks what finish makes of the result: a message with
 * the reason, an event that sums it up, and a report that no longer lists the cleared project.
 */
#include "disk/IdleFlutterClearing.hpp"

#include <gtest/gtest.h>

using namespace tolvar;

TEST(IdleFlutterClearing, ClearedProjectsAreToldAsAnEventAndLeaveTheReport) {
    IdleFlutterClearing::Tools t;
    t.disk.now = [] { return Date{1'000}; };
    t.disk.freeBefore = [] { return std::optional<double>(10.0); };
    t.disk.rise = [](std::optional<double>) { return std::optional<double>(2.0); };
    // Names five projects although run is given an empty list of folders: the names and the 2.0
    // come from here alone.
    t.clear = [](const std::vector<BuildFolder>&, double, Date, std::vector<std::string>* cleared) {
        *cleared = {"a", "b", "c", "d", "e"};
        return ProjectBuilds::Cleared{2.0, {}};
    };
    DiskJobs::State state;
    state.working = true;
    std::optional<DiskReport> report = DiskReport(Date{});
    BuildFolder kept, gone;
    // (whole texts, not literals: GCC 12 warns wrongly on a literal assigned into a member text)
    kept.project = std::string(1, 'z');
    gone.project = std::string(1, 'a');
    report->idleFlutter = std::vector<BuildFolder>{gone, kept};
    auto filed = IdleFlutterClearing::finish(IdleFlutterClearing::run({}, 2, t), state, report);
    EXPECT_FALSE(state.working);
    ASSERT_EQ(filed.said.size(), 2u);
    EXPECT_TRUE(
        filed.said[0].why.starts_with("cleared on its own (config.json: tidy.idleFlutterBuilds: auto): nothing ran in "
                                      "them and nothing changed or was built for 2 h;"))
        << filed.said[0].why;
    EXPECT_EQ(filed.said[1].kind, DiskJobs::Message::Kind::event);
    // Four names are spelled out, and 5 - 4 = 1 is left for "and 1 more".
    EXPECT_TRUE(filed.said[1].text.starts_with(
        "Cleared Flutter build output (flutter clean) in 5 idle worktrees: a, b, c, d and 1 more, "))
        << filed.said[1].text;
    // a is among the cleared names and leaves the report; z isn't and stays.
    ASSERT_EQ(report->idleFlutter->size(), 1u);
    EXPECT_EQ(report->idleFlutter->at(0).project, "z");
}
