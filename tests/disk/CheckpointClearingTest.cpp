/*
 * Checks both halves of a checkpoint clearing with tools that give fixed answers. run() finds the
 * folder by its rule id and clears it through the tools; finish() then turns that outcome into
 * messages and brings the job state and the last disk report up to date. The outcome of run() must
 * therefore be handed to finish(), with the same state and report the advice works from.
 */
#include "disk/CheckpointClearing.hpp"

#include <gtest/gtest.h>

using namespace tolvar;

namespace {

using Message = DiskJobs::Message;

AppCheckpoints::Found found(bool running) {
    return {AppCheckpoints::Rule{"cp", "~/.sketch/checkpoints", "Sketchbook", true, std::nullopt},
            "/h/.sketch/checkpoints", 6, running};
}

// The clear lambda keeps the `cleared` pointer, so the vector has to outlive the returned tools.
// `clears` is the amount the fake delete answers with; nullopt stands for a folder that was not
// cleared.
CheckpointClearing::Tools tools(std::optional<double> clears, bool running, std::vector<std::string>* cleared) {
    CheckpointClearing::Tools t;
    t.disk.now = [] { return Date{1'000}; };
    t.disk.freeBefore = [] { return std::optional<double>(10.0); };
    t.disk.rise = [](std::optional<double>) { return std::optional<double>(6.0); };
    t.look = [running](const std::vector<DrillRequest::App>&) { return std::vector{found(running)}; };
    t.clear = [clears, cleared](const AppCheckpoints::Found& f, const std::vector<DrillRequest::App>&) {
        cleared->push_back(f.path);
        return CheckpointClearing::Cleared{clears, {}, {}};
    };
    return t;
}

}  // namespace

TEST(CheckpointClearing, ClearedFoldersAreToldAndMayBeAdvisedAgain) {
    std::vector<std::string> cleared;
    DiskJobs::State state;
    // Seeded so that the empty check at the end proves finish() took the mark out, which is what
    // lets the folder be advised again.
    state.told = {"checkpoints:cp"};
    std::optional<DiskReport> report = DiskReport(Date{});
    report->checkpoints = std::vector<CheckpointFolder>{found(false).folder()};

    auto done = CheckpointClearing::run("cp", false, {}, tools(6.0, false, &cleared));
    EXPECT_EQ(cleared, std::vector<std::string>{"/h/.sketch/checkpoints"});
    auto filed = CheckpointClearing::finish(done, state, report);
    ASSERT_EQ(filed.said.size(), 2u);
    EXPECT_EQ(filed.said[0].kind, Message::Kind::notice);
    EXPECT_TRUE(filed.said[0].why.starts_with(
        "cleared on its own (config.json: care.appCheckpoints: auto) while Sketchbook wasn't running. Older checkpoints "
        "can't be restored from Sketchbook any more"))
        << filed.said[0].why;
    EXPECT_EQ(filed.said[1].kind, Message::Kind::alert);
    EXPECT_TRUE(filed.said[1].text.starts_with("Cleared Sketchbook's checkpoints of AI edits: ")) << filed.said[1].text;
    EXPECT_TRUE(state.told.empty());
    EXPECT_TRUE(report->checkpoints->empty());
}

TEST(CheckpointClearing, WhatWasNotClearedIsToldOnlyToTheUser) {
    std::vector<std::string> cleared;
    DiskJobs::State state;
    std::optional<DiskReport> none;
    auto byUser = CheckpointClearing::finish(
        CheckpointClearing::run("cp", true, {}, tools(std::nullopt, true, &cleared)), state, none);
    EXPECT_EQ(byUser.said,
              DiskJobs::Messages{Message::event(
                  "Sketchbook's checkpoints weren't cleared: Sketchbook is running. Quit it, then try again.")});
    auto automatic = CheckpointClearing::finish(
        CheckpointClearing::run("cp", false, {}, tools(std::nullopt, true, &cleared)), state, none);
    EXPECT_TRUE(automatic.said.empty());
    // An id the rules no longer name: nothing is cleared and nothing said, also to the user.
    cleared.clear();
    // These tools report the app as not running and would answer 6 GB, so the unmatched id alone
    // keeps `cleared` empty.
    auto gone = CheckpointClearing::run("other", true, {}, tools(6.0, false, &cleared));
    EXPECT_TRUE(cleared.empty());
    EXPECT_TRUE(CheckpointClearing::finish(gone, state, none).said.empty());
}
