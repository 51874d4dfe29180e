/*
 * Feeds hand-made reports and tidy plans to the advice step and checks what it says and which jobs
 * it asks for. One state object lives through several rounds of a test, so a repeated round shows
 * what is remembered, what may be said again and what waits for a running job. The trash tests
 * follow a second path: housekeeping picks the items to announce or empty, trashNotices() words
 * them, and telling them files the notice.
 */
#include "disk/DiskAdvice.hpp"

#include <gtest/gtest.h>

#include "RecordingTrash.hpp"
#include "TempHome.hpp"
#include "disk/DiskTexts.hpp"
#include "foundation/Paths.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

using Message = DiskJobs::Message;

TolvarTrash::Item item(const std::string& name, std::int64_t bytes) {
    TolvarTrash::Item i;
    i.path = "/t/files/" + name;
    i.what = "what " + name;
    i.bytes = bytes;
    return i;
}

Worktree tree(const std::string& name, double gb = 1) {
    Worktree w;
    w.path = "/w/" + name;
    w.branch = name;
    w.restGB = gb;
    return w;
}

// Inputs and memory of consecutive rounds. Tests change the fields between calls to advise(),
// while `state` carries over what was told, what is pending and whether a job runs; a fresh Round
// forgets all of it.
struct Round {
    DiskReport report{Date{1'000'000}};
    TidyPlan plan;
    Config config;
    bool paused = false;
    Date now{1'000'000};
    DiskJobs::State state;
    std::vector<std::vector<TidySoon::Item>> gated;

    DiskAdvice::Decision advise() {
        // Lets every proposed item through by returning all the ids, and records each call's
        // items, so a removal that doesn't happen was held back by the advice and not by the gate.
        auto gate = [this](const std::vector<TidySoon::Item>& items) {
            gated.push_back(items);
            std::set<std::string> ids;
            for (const auto& i : items) ids.insert(i.id);
            return ids;
        };
        // The last argument replaces the wording of freed space: it cuts the amount to whole
        // gigabytes, so three worktrees of 1 GB give "At least 3 GB".
        return DiskAdvice::afterRound(
            {report, plan, config, 100, 100, paused, now}, state, gate,
            [](double, double frees, bool) { return "At least " + std::to_string(int(frees)) + " GB"; });
    }
};

// Events and notices are left out, so an empty result means no alert, not that the round said
// nothing.
std::vector<std::string> alerts(const DiskAdvice::Decision& d) {
    std::vector<std::string> out;
    for (const auto& m : d.said)
        if (m.kind == Message::Kind::alert) out.push_back(m.text);
    return out;
}

}  // namespace

TEST(DiskAdvice, TrashNoticesByHowFullTheDiskIs) {
    const std::vector<TolvarTrash::Item> one{item("report.pdf", 12'000)};
    // The same item is passed as announced and as emptied, which gives three messages in a fixed
    // order: the alert for the announcement, then the notice and the event for the emptying.
    // Exactly 90% still gets the slow schedule; 90.1% gets the short one.
    auto at90 = DiskAdvice::trashNotices(one, one, 90);
    ASSERT_EQ(at90.size(), 3u);
    EXPECT_EQ(at90[0], Message::alert("Tolvar will empty 1 item it put in the Trash tomorrow at the earliest: "
                                      "report.pdf (12 KB). Restore anything you want to keep."));
    EXPECT_EQ(at90[1], Message::notice("1 item Tolvar had put in the Trash: report.pdf (12 KB)",
                                       "emptied from the Trash on its own, 30 days after, and announced first: what "
                                       "report.pdf, /t/files/report.pdf"));
    EXPECT_EQ(at90[2], Message::event("Emptied from the Trash what Tolvar had put there: report.pdf (12 KB)"));
    auto over = DiskAdvice::trashNotices(one, one, 90.1);
    EXPECT_NE(over[0].text.find(" an hour from now at the earliest (the disk is over 90% full): "), std::string::npos);
    EXPECT_NE(over[1].why.find(", 7 days after (the disk was over 90% full), "), std::string::npos);
    EXPECT_TRUE(DiskAdvice::trashNotices({}, {}, 50).empty());

    // Long lists are cut after four names: of six items, f0 to f3 are named and the rest become
    // "and 2 more".
    std::vector<TolvarTrash::Item> six;
    for (int i = 0; i < 6; ++i) six.push_back(item(std::string("f").append(std::to_string(i)), 1));
    EXPECT_EQ(DiskAdvice::trashItemsText(six), "f0 (1 byte), f1 (1 byte), f2 (1 byte), f3 (1 byte) and 2 more");
}

TEST(DiskAdvice, WhatTolvarTrashedIsAnnouncedAfterThirtyDaysAndEmptiedADayLater) {
    TempHome home;
    // The process id in the name keeps test runs that share the test bin from touching each
    // other's file.
    const std::string trashed = TolvarTrash::testBin() + "/files/jobs-test-" + std::to_string(::getpid()) + ".log";
    ASSERT_EQ(sh("mkdir -p '" + TolvarTrash::testBin() + "/files' && printf 12345 > '" + trashed + "'"), 0);
    const Date at = Date::now();
    TolvarTrash::record(TrashedItem{trashed}, "an old log", 5, at);

    RecordingTrash trash;
    auto early = DiskAdvice::housekeep(at + 29 * 86'400, 50, trash);
    EXPECT_TRUE(early.announce.empty());

    // The two passes depend on each other: this one, at 30 days, only announces, and the one a day
    // later empties because the announcement was made. Nothing may reach the trash's `emptied`
    // list before then.
    const Date announced = at + 30 * 86'400;
    auto pass = DiskAdvice::housekeep(announced, 50, trash);
    ASSERT_EQ(pass.announce.size(), 1u);
    auto said = DiskAdvice::trashNotices(pass.announce, pass.emptied, 50);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].kind, Message::Kind::alert);
    EXPECT_TRUE(
        said[0].text.starts_with("Tolvar will empty 1 item it put in the Trash tomorrow at the earliest: jobs-test-"))
        << said[0].text;
    EXPECT_TRUE(trash.emptied.empty());

    pass = DiskAdvice::housekeep(announced + 86'400, 50, trash);
    ASSERT_EQ(pass.emptied.size(), 1u);
    EXPECT_EQ(trash.emptied, std::vector<std::string>{trashed});
    said = DiskAdvice::trashNotices(pass.announce, pass.emptied, 50);
    // Nothing is left to announce, so only the notice and the event remain. Telling them leaves
    // one entry in the notices file, the notice; the event isn't kept there.
    ASSERT_EQ(said.size(), 2u);
    DiskJobs::tell(said, nullptr, nullptr, Paths::notices(), announced + 86'400);
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].what.starts_with("1 item Tolvar had put in the Trash: jobs-test-")) << notices[0].what;
    EXPECT_EQ(said[1].kind, Message::Kind::event);
    ::unlink(trashed.c_str());
}

TEST(DiskAdvice, SuggestionsAreGivenOncePerRun) {
    Round r;
    // Worktree "a" is in both lists, but two removable worktrees are too few for a removal
    // suggestion, so the one alert is about clearing.
    r.plan.suggestClear = {tree("a")};
    r.plan.suggestRemove = {tree("a"), tree("b")};
    auto first = r.advise();
    ASSERT_EQ(alerts(first).size(), 1u);
    EXPECT_TRUE(
        alerts(first)[0].starts_with("1 finished worktree hold installed packages and build output; clearing "
                                     "them frees "))
        << alerts(first)[0];
    EXPECT_TRUE(alerts(r.advise()).empty());

    // Two merged worktrees say nothing; a third brings the suggestion, counting all three.
    r.plan.suggestRemove.push_back(tree("c"));
    auto third = alerts(r.advise());
    ASSERT_EQ(third.size(), 1u);
    EXPECT_TRUE(
        third[0].starts_with("3 worktrees are merged into main with nothing else in them (removing them "
                             "frees at least 3 GB)."))
        << third[0];
    // The mark is made of the kind of advice and the worktree's path, so being told about clearing
    // "a" doesn't silence the advice to remove it.
    EXPECT_TRUE(r.state.told.count("remove:/w/a"));
}

TEST(DiskAdvice, HeldAndKeptAreToldOnceAndPausedStillAdvises) {
    Round r;
    r.paused = true;
    r.plan.held = {{tree("a"), "changed 5 minutes ago"}};
    r.plan.kept = {{tree("b"), "it has new files"}};
    r.plan.remove = {tree("c")};
    auto d = r.advise();
    EXPECT_EQ(d.said, (DiskJobs::Messages{
                          Message::event("Left packages and build output in 1 finished worktree for now: a (changed 5 "
                                         "minutes ago)"),
                          Message::event("Kept 1 merged worktree: b (it has new files)")}));
    // Pausing stops the removal itself, yet the gate is still asked about "c", and the held and
    // kept worktrees are still reported.
    EXPECT_FALSE(d.removeWorktrees);
    ASSERT_EQ(r.gated.size(), 1u);
    ASSERT_EQ(r.gated[0].size(), 1u);
    EXPECT_EQ(r.gated[0][0].id, "worktree:c");
    EXPECT_EQ(r.gated[0][0].folder, "/w/c");
    EXPECT_TRUE(r.advise().said.empty());
}

TEST(DiskAdvice, RemovalsLetThroughWhileAJobRunsWait) {
    Round r;
    r.plan.remove = {tree("c")};
    r.state.working = true;
    EXPECT_FALSE(r.advise().removeWorktrees);
    ASSERT_EQ(r.state.pendingRemove.size(), 1u);
    // A later round replaces the waiting list instead of adding to it: after {c} and then {d},
    // only d waits. A worktree that has left the plan is thus not removed once the job ends.
    r.plan.remove = {tree("d")};
    (void)r.advise();
    ASSERT_EQ(r.state.pendingRemove.size(), 1u);
    EXPECT_EQ(r.state.pendingRemove[0].path, "/w/d");

    r.state.working = false;
    auto d = r.advise();
    ASSERT_TRUE(d.removeWorktrees);
    // The advice marks the job as running when it hands out the removal, so a following round
    // can't start a second one on top of it.
    EXPECT_TRUE(r.state.working);
}

TEST(DiskAdvice, IdleFlutterAdviceFromOneGigabyte) {
    Round r;
    auto flutter = [](const std::string& project, double gb) {
        BuildFolder b;
        b.path = "/w/" + project + "/build";
        b.project = project;
        b.projectPath = "/w/" + project;
        b.gb = gb;
        return b;
    };
    // The limit applies to the sum, not to single folders: 0.5 + 0.49 = 0.99 GB stays silent, and
    // 0.01 more reaches 1.0. All three folders share one project path, so the text counts one
    // worktree.
    r.report.idleFlutter = std::vector<BuildFolder>{flutter("app", 0.5), flutter("app", 0.49)};
    EXPECT_TRUE(alerts(r.advise()).empty());
    r.report.idleFlutter->push_back(flutter("app", 0.01));
    auto said = alerts(r.advise());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(
        said[0].starts_with("1 idle worktree hold Flutter build output (1.0 GB): nothing runs in them and "
                            "nothing changed for 2 h."))
        << said[0];
    EXPECT_TRUE(alerts(r.advise()).empty());

    r.config.tidy.idleFlutterBuilds = Config::TidyMode::auto_;
    // Having been told already doesn't hold back the automatic clearing. It gets all three
    // folders, not one for each project, and takes the job slot.
    auto d = r.advise();
    ASSERT_TRUE(d.clearIdleFlutter);
    EXPECT_EQ(d.clearIdleFlutter->size(), 3u);
    EXPECT_TRUE(r.state.working);
}

TEST(DiskAdvice, CheckpointFoldersAdvisedAtTheCapAndClearedOnTheirOwn) {
    Round r;
    CheckpointFolder f{"cp", "Sketchbook", "/h/.sketch/checkpoints", 6, false, std::nullopt};
    r.report.checkpoints = std::vector<CheckpointFolder>{f};
    auto said = alerts(r.advise());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("Sketchbook's checkpoints of AI edits take ")) << said[0];
    EXPECT_TRUE(alerts(r.advise()).empty());
    // The round at 1 GB is needed: it drops the mark that the folder was told. Going straight on
    // at 6 GB would stay silent, as the repeated round above shows.
    r.report.checkpoints->at(0).gb = 1;  // under the cap: may be advised again
    (void)r.advise();
    r.report.checkpoints->at(0).gb = 6;
    EXPECT_EQ(alerts(r.advise()).size(), 1u);

    r.config.care.appCheckpoints = Config::TidyMode::auto_;
    auto d = r.advise();
    // The decision names the rule's id, not the folder's path.
    EXPECT_EQ(d.clearCheckpoints, std::vector<std::string>{"cp"});
    r.paused = true;
    d = r.advise();
    EXPECT_TRUE(d.clearCheckpoints.empty());
}

TEST(DiskAdvice, TheForecastGoesOutAtMostTwiceADay) {
    Round r;
    r.report.fillPerDay = 20;
    // Agrees with the other figures: 100 GB free, as advise() passes it, at 20 GB a day lasts 5
    // days.
    r.report.daysLeft = 5;
    auto first = alerts(r.advise());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].starts_with("The disk is filling about 20 GB a day: 100 GB free")) << first[0];
    const Date told = r.now;
    // The gap is 12 hours, or 43,200 seconds: one second less is silent, exactly that speaks
    // again. The time of the new forecast then becomes the start of the next gap.
    r.now = told + 43'199;
    EXPECT_TRUE(alerts(r.advise()).empty());
    r.now = told + 43'200;
    EXPECT_EQ(alerts(r.advise()).size(), 1u);
    EXPECT_EQ(r.state.lastForecast, told + 43'200);
}

TEST(DiskAdvice, LaunchFilesAreToldOnceUnlessMergedWorktreesAreOff) {
    Round r;
    Worktree w = tree("launchy");
    w.merged = true;
    // The only untracked file is the launch file, and the last change lies two hours back.
    w.untracked = 1;
    w.newFiles = std::vector<std::string>{".claude/launch.json"};
    w.lastChange = r.now - 7'200;
    w.created = r.now - 7'200;
    r.report.worktrees = {w};
    r.config.tidy.mergedWorktrees = Config::TidyMode::off;
    // With the setting off the files must not be marked as told either, or the switch to alert
    // below would stay silent.
    EXPECT_TRUE(alerts(r.advise()).empty());
    r.config.tidy.mergedWorktrees = Config::TidyMode::alert;
    auto said = alerts(r.advise());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], launchFileText({"launchy"}));
    EXPECT_TRUE(alerts(r.advise()).empty());
}
