// The disk texts: growth rows since a snapshot, the cause of a filling disk, the forecast and
// the launch-file explanation, each checked against its exact words.
#include <gtest/gtest.h>

#include "disk/DiskTexts.hpp"

namespace tolvar {
namespace {

// The texts and rows depend on ages alone, so each time below is this one minus a number of
// seconds.
const Date kNow{1'800'000'000};
constexpr double kHour = 3600;
constexpr double kDay = 86'400;
constexpr double kWeek = 604'800;

DiskReport::Spot spot(const std::string& name, const std::string& path, double gb) {
    return DiskReport::Spot{name, path, "rebuildable", gb, std::nullopt};
}

// A build without a private size stands for one whose real gain is unknown. The texts then count
// its full size.
BuildFolder build(const std::string& kind, double gb, std::optional<double> privateGB = std::nullopt) {
    BuildFolder b;
    b.path = "/b/" + kind;
    b.kind = kind;
    b.gb = gb;
    b.privateGB = privateGB;
    return b;
}

// The size of the worktree is restGB plus its builds. It was created 30 days ago unless told
// otherwise, long before the baselines used here, so it doesn't count as new by accident.
Worktree worktree(const std::string& path, double restGB, std::vector<BuildFolder> builds = {},
                  Date created = kNow - 30 * kDay) {
    Worktree w;
    w.path = path;
    w.restGB = restGB;
    w.builds = std::move(builds);
    w.created = created;
    w.lastChange = created;
    return w;
}

// Merged, clean and quiet for a day: its builds may be cleared.
Worktree finishedWorktree(const std::string& path, std::vector<BuildFolder> builds) {
    Worktree w = worktree(path, 0.1, std::move(builds));
    w.merged = true;
    w.lastChange = kNow - kDay;
    return w;
}

// Takes the age instead of the date, so a table row reads as "this long ago, these sizes".
DiskHistory::Entry snapshot(double age, std::map<std::string, double> sizes) {
    return DiskHistory::Entry{kNow - age, std::move(sizes)};
}

// A row without a note, as a plain spot gives it.
DiskReport::Growth growth(const std::string& name, double gb, Date since) { return {name, gb, since, std::nullopt}; }

// ---- diskGrowth ---------------------------------------------------------------------------------

TEST(DiskGrowth, NeedsAGrowthOfAtLeastOneGBSinceTheFirstBaselineThatKnowsThePlace) {
    // One spot of 3 GB is held against different histories. The entries of a history go from
    // oldest to youngest, and an empty row means that no growth is to be told.
    struct Case {
        const char* what;
        std::vector<DiskHistory::Entry> history;
        double within;
        std::optional<DiskReport::Growth> row;
    };
    // The baseline is the first snapshot that is at least an hour old, inside the window and knows
    // the path. The choice is then final: with 5 GB three days ago and 0 two days ago, the 3 GB of
    // today count as shrinking, although the younger snapshot would show a growth of 3. The limits
    // are inclusive: 3 - 2 = 1 GB gives a row and 3 - 2.01 = 0.99 doesn't, 3600 seconds is old
    // enough and 3599 isn't.
    const std::vector<Case> cases{
        {"grew 0.99 GB", {snapshot(kDay, {{"~/.cache", 2.01}})}, kWeek, std::nullopt},
        {"grew exactly 1 GB", {snapshot(kDay, {{"~/.cache", 2}})}, kWeek, growth("Caches", 1, kNow - kDay)},
        {"only snapshots younger than an hour", {snapshot(3599, {{"~/.cache", 0}})}, kWeek, std::nullopt},
        {"exactly an hour old counts", {snapshot(kHour, {{"~/.cache", 0}})}, kWeek, growth("Caches", 3, kNow - kHour)},
        {"older than the window", {snapshot(2 * kDay, {{"~/.cache", 0}})}, kDay, std::nullopt},
        {"the oldest baseline lacks the place: the younger one is used",
         {snapshot(3 * kDay, {{"~/other", 1}}), snapshot(2 * kDay, {{"~/.cache", 1}})},
         kWeek,
         growth("Caches", 2, kNow - 2 * kDay)},
        {"the oldest baseline shows shrinking: a younger one is not tried",
         {snapshot(3 * kDay, {{"~/.cache", 5}}), snapshot(2 * kDay, {{"~/.cache", 0}})},
         kWeek,
         std::nullopt},
        {"no snapshot knows the place", {snapshot(kDay, {{"~/other", 0}})}, kWeek, std::nullopt},
    };
    DiskReport report(kNow);
    report.spots = {spot("Caches", "~/.cache", 3)};
    for (const auto& c : cases) {
        auto rows = diskGrowth(report, {}, c.history, c.within, kNow);
        if (!c.row) {
            EXPECT_TRUE(rows.empty()) << c.what;
            // No row is wanted, so the checks below, which read rows[0], must not run.
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0], *c.row) << c.what;
    }
}

// The group grows from 2 to 6 GB in each case, so name and amount stay the same and just the note
// changes with the worktrees.
TEST(DiskGrowth, GroupsExplainTheirGrowthByNewWorktreesAndTheBiggestOne) {
    const Date baseline = kNow - 2 * kDay;
    const std::string folder = "/home/u/code/app-worktrees";
    struct Case {
        const char* what;
        std::vector<Worktree> worktrees;
        std::optional<std::string> note;
    };
    // 1.2 + 1.5 + 0.3 + 0.2 = 3.2 GB, of which 2.0 are builds. The two Rust builds add up to 1.7
    // and are named once, ahead of the 0.3 GB of Node packages. The date decides whether it counts
    // as new.
    const auto biggest = [&](Date created) {
        return worktree(folder + "/big", 1.2,
                        {build("Rust build", 1.5), build("Node packages", 0.3), build("Rust build", 0.2)}, created);
    };
    // Each part of the note has its own condition. The biggest worktree is named at 1.2 GB or more
    // in these cases and not at 0.5; 0.4 GB of build output isn't worth a mention, so 1.5 + 0.4
    // reads as plain 1.9 GB. New means created after the baseline, not at it. Membership goes by
    // the direct parent folder, so /x/deep stays out although its path begins with the group's.
    const std::vector<Case> cases{
        {"two new worktrees and a big one with builds",
         {worktree(folder + "/small", 0.5, {}, kNow - kDay), biggest(kNow - kHour)},
         "2 new worktrees; biggest big 3.2 GB, 2.0 GB of it build output (Rust build, Node packages)"},
        {"nothing new: only the biggest",
         {worktree(folder + "/small", 0.5), biggest(kNow - 30 * kDay)},
         "biggest big 3.2 GB, 2.0 GB of it build output (Rust build, Node packages)"},
        {"one new worktree under 1 GB", {worktree(folder + "/small", 0.5, {}, kNow - kDay)}, "1 new worktree"},
        {"little build output", {worktree(folder + "/w", 1.5, {build("Gradle build", 0.4)})}, "biggest w 1.9 GB"},
        {"a worktree one level deeper is not in the group",
         {worktree(folder + "/x/deep", 5, {}, kNow - kDay)},
         std::nullopt},
        {"created exactly at the baseline is not new", {worktree(folder + "/small", 0.5, {}, baseline)}, std::nullopt},
    };
    for (const auto& c : cases) {
        DiskReport report(kNow);
        report.worktrees = c.worktrees;
        const std::vector<DiskReport::Group> groups{{"app worktrees", folder, 2, 6}};
        // Groups are looked up in the history by their folder, as spots are by their path.
        auto rows = diskGrowth(report, groups, {DiskHistory::Entry{baseline, {{folder, 2}}}}, kWeek, kNow);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].name, "app worktrees") << c.what;
        EXPECT_EQ(rows[0].gb, 4) << c.what;
        EXPECT_EQ(rows[0].note, c.note) << c.what;
    }
}

// Three kinds of 1 GB each tie, and two are named. B before A shows that ties aren't put in
// alphabetical order, as adding the sizes up in a sorted map would do. The total of 3.0 GB still
// includes C.
TEST(DiskGrowth, BuildKindsOfEqualSizeComeInTheOrderFirstSeen) {
    const std::string folder = "/w";
    DiskReport report(kNow);
    report.worktrees = {worktree(folder + "/a", 0, {build("B", 1), build("A", 1), build("C", 1)})};
    auto rows = diskGrowth(report, {{"w", folder, 1, 3}}, {snapshot(kDay, {{folder, 0}})}, kWeek, kNow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].note, "biggest a 3.0 GB, 3.0 GB of it build output (B, A)");
}

// From a baseline of 0 the growths are 2, 5 and 2 GB for the spots and 4 for the group. Groups and
// spots are sorted together, and One stays ahead of Three.
TEST(DiskGrowth, RowsComeLargestFirstAndEqualOnesKeepTheirOrder) {
    DiskReport report(kNow);
    report.spots = {spot("One", "~/1", 2), spot("Two", "~/2", 5), spot("Three", "~/3", 2)};
    auto rows = diskGrowth(report, {{"Group", "/g", 1, 4}},
                           {snapshot(kDay, {{"~/1", 0}, {"~/2", 0}, {"~/3", 0}, {"/g", 0}})}, kWeek, kNow);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Two", "Group", "One", "Three"}));
}

// ---- diskCauseText ------------------------------------------------------------------------------

TEST(DiskCauseText, TellsRecentGrowthOfAFreshReportInWholeHours) {
    // The age moves the date of the report alone; the dates of the growth rows are counted from
    // now.
    struct Case {
        const char* what;
        double reportAge;
        std::optional<std::vector<DiskReport::Growth>> recent;
        std::string text;
    };
    // Hours are rounded to the nearest, halves go up, and the least is 1: 40 minutes reads as 1
    // hour, 2.5 hours as 3. Rows under 1 GB are skipped and three are named in the order given, so
    // Fourth is cut with its 2 GB although Docker has just 1. From 10 GB on the decimals go: 12.4
    // reads as 12. A report may be up to 6 hours old, that hour included.
    const std::vector<Case> cases{
        {"no recent rows", 0, std::nullopt, ""},
        {"40 minutes reads as 1 hour", 0, std::vector{growth("Caches", 2.5, kNow - 40 * 60)},
         " Grew in the last 1 hour: Caches +2.5 GB."},
        {"2.5 hours reads as 3 hours", 0,
         std::vector{growth("Caches", 12.4, kNow - 2.5 * kHour), growth("Small", 0.9, kNow), growth("Docker", 1, kNow),
                     growth("Gradle", 3, kNow), growth("Fourth", 2, kNow)},
         " Grew in the last 3 hours: Caches +12 GB, Docker +1.0 GB, Gradle +3.0 GB."},
        {"1.5 hours reads as 2 hours", 0, std::vector{growth("Caches", 1, kNow - 1.5 * kHour)},
         " Grew in the last 2 hours: Caches +1.0 GB."},
        {"a report 7 hours old says nothing of recent growth", 7 * kHour,
         std::vector{growth("Caches", 2, kNow - 8 * kHour)}, ""},
        {"a report exactly 6 hours old still does", 6 * kHour, std::vector{growth("Caches", 2, kNow - 7 * kHour)},
         " Grew in the last 7 hours: Caches +2.0 GB."},
        {"rows under 1 GB only", 0, std::vector{growth("Caches", 0.99, kNow - kHour)}, ""},
    };
    for (const auto& c : cases) {
        DiskReport report(kNow - c.reportAge);
        report.recent = c.recent;
        EXPECT_EQ(diskCauseText(report, kNow), c.text) << c.what;
    }
    // No report at all gives an empty text, so the caller can append the answer without asking
    // first.
    EXPECT_EQ(diskCauseText(std::nullopt, kNow), "");
}

// The name also serves as the version, which is what the text lists.
DeviceSupportFolder support(const std::string& name, double gb, bool older) {
    return DeviceSupportFolder{name, "iPhone", name, gb, std::nullopt, older};
}

TEST(DiskCauseText, NamesOldIPhoneSupportFilesThreeByNameAndTheRestByCount) {
    DiskReport report(kNow);
    // 17.0 isn't older and 16.3 with 0.4 GB is too small, so 3 + 2 + 1 + 0.5 = 6.5 GB remain.
    // Three of the four are named and 16.5 becomes "1 more". It shows that 0.5 GB is just enough
    // to count.
    report.oldDeviceSupport =
        std::vector{support("16.1", 3, true),   support("16.2", 2, true), support("17.0", 4, false),
                    support("16.3", 0.4, true), support("16.4", 1, true), support("16.5", 0.5, true)};
    EXPECT_EQ(diskCauseText(report, kNow),
              " Xcode's iPhone support files for older iOS versions take 6.5 GB and aren't used any more (16.1, "
              "16.2, 16.4 and 1 more). Xcode copies them again if that iPhone ever needs them.");
    // With both causes present the growth comes first. Each sentence brings its own leading space,
    // so they join without further care, and a single folder has no "and more".
    report.oldDeviceSupport = std::vector{support("16.1", 3, true)};
    report.recent = std::vector{growth("Caches", 2, kNow - kHour)};
    EXPECT_EQ(diskCauseText(report, kNow),
              " Grew in the last 1 hour: Caches +2.0 GB. Xcode's iPhone support files for older iOS versions take "
              "3.0 GB and aren't used any more (16.1). Xcode copies them again if that iPhone ever needs them.");
}

// Both causes are in the report, and the growth of Caches must not appear beside the drill's
// sentence.
TEST(DiskCauseText, TheDrillsSentenceWinsOverRecentGrowth) {
    DiskReport report(kNow);
    report.recent = std::vector{growth("Caches", 2, kNow - kHour)};
    DrillResult drill(kNow - kHour, kNow - 60);
    GrowthLeaf leaf;
    leaf.kind = GrowthLeaf::Kind::grew;
    leaf.name = "someapp";
    leaf.newGB = 2;
    // The level decides the words shown. The reason "not known" doesn't reach the text, which
    // tells the reader to check.
    leaf.verdict = GrowthVerdict{GrowthVerdict::Level::unknown, "not known", std::nullopt, std::nullopt, std::nullopt};
    drill.leaves = {leaf};
    report.drill = drill;
    EXPECT_EQ(diskCauseText(report, kNow), " In the last hour: someapp (2.0 GB written; unknown: check it yourself).");
    // A drill too old to tell leaves room for the recent growth.
    report.drill->at = kNow - 7 * kHour;
    EXPECT_EQ(diskCauseText(report, kNow), " Grew in the last 1 hour: Caches +2.0 GB.");
}

// ---- diskForecastText ---------------------------------------------------------------------------

TEST(DiskForecastText, SpeaksOnlyWithinAWeekAndSaysADayBelowOne) {
    // Both numbers have to be there, else nothing is said.
    struct Case {
        std::optional<double> fillPerDay;
        std::optional<double> daysLeft;
        std::optional<std::string> text;
    };
    // The days are taken as stored and not worked out again: 30 GB at 4 GB a day would be 7.5,
    // while the rows say 7 or 3. Seven days still speak and 7.01 don't. The check comes before the
    // rounding, or 7.01 would read as 7 and pass.
    const std::vector<Case> cases{
        {4, 7, "The disk is filling about 4 GB a day: 30 GB free, so it's full in about 7 days."},
        {4, 7.01, std::nullopt},
        {4, 8, std::nullopt},
        {4, 0.6, "The disk is filling about 4 GB a day: 30 GB free, so it's full in about a day."},
        {4, 0, "The disk is filling about 4 GB a day: 30 GB free, so it's full in about a day."},
        {4, 1, "The disk is filling about 4 GB a day: 30 GB free, so it's full in about 1 days."},
        {4, 2.5, "The disk is filling about 4 GB a day: 30 GB free, so it's full in about 3 days."},
        {std::nullopt, 3, std::nullopt},
        {4, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        DiskReport report(kNow);
        report.fillPerDay = c.fillPerDay;
        report.daysLeft = c.daysLeft;
        // An unset number of days shows as -1 in a failure message.
        EXPECT_EQ(diskForecastText(report, 30, kNow), c.text) << c.daysLeft.value_or(-1);
    }
}

// The first growth row alone is named, with its note in the brackets, so Caches doesn't appear.
TEST(DiskForecastText, AddsTheBiggestGrowthAndWhatFinishedWorktreesFree) {
    struct Case {
        const char* what;
        std::vector<BuildFolder> builds;
        std::string tail;
    };
    // The amount is what clearing really frees, not the size of the builds.
    const std::string free =
        " Tolvar can free at least 0.8 GB safely: packages and builds in finished worktrees (config.json: "
        "tidy.worktreeBuilds set to auto).";
    // Two limits have to be met: 1 GB of builds, and 0.5 GB really freed. In the first row the
    // builds are 0.6 + 0.4 = 1 GB, and they free 0.4 + 0.4 = 0.8, as the Node packages have no
    // private size and count in full. The second row fails at 0.99, the third at 0.49.
    const std::vector<Case> cases{
        {"1 GB of builds, 0.8 GB really freed", {build("Rust build", 0.6, 0.4), build("Node packages", 0.4)}, free},
        {"under 1 GB of builds", {build("Rust build", 0.99)}, ""},
        {"1 GB of builds but under 0.5 GB really freed", {build("Rust build", 1, 0.49)}, ""},
    };
    for (const auto& c : cases) {
        DiskReport report(kNow);
        report.fillPerDay = 12.4;
        report.daysLeft = 2;
        report.growth = {DiskReport::Growth{"Docker", 9.6, kNow - kDay, "2 new worktrees"},
                         DiskReport::Growth{"Caches", 2, kNow - kDay, std::nullopt}};
        report.worktrees = {finishedWorktree("/r/w1", c.builds)};
        // Amounts are written without decimals: 12.4 as 12, 9.6 as 10. The 20.5 GB free become 20,
        // where 2.5 days became 3 in the test before, so the two don't round a half the same way.
        EXPECT_EQ(diskForecastText(report, 20.5, kNow),
                  "The disk is filling about 12 GB a day: 20 GB free, so it's full in about 2 days. Biggest growth: "
                  "Docker (+10 GB, 2 new worktrees)." +
                      c.tail)
            << c.what;
    }
    // Without a note the brackets hold the amount alone, and with no finished worktree the
    // sentence about freeing space is missing.
    DiskReport report(kNow);
    report.fillPerDay = 3;
    report.daysLeft = 5;
    report.growth = {DiskReport::Growth{"Caches", 2, kNow - kDay, std::nullopt}};
    EXPECT_EQ(diskForecastText(report, 20, kNow),
              "The disk is filling about 3 GB a day: 20 GB free, so it's full in about 5 days. Biggest growth: Caches "
              "(+2 GB).");
}

// ---- launchFileText -----------------------------------------------------------------------------

TEST(LaunchFileText, OneNameSpeaksInTheSingularAndSixListFourThenTheRestByCount) {
    // One name changes more than the count: verb, reason and last sentence are singular as well.
    EXPECT_EQ(launchFileText({"app-fix"}),
              "1 merged worktree is kept only because it has a new .claude/launch.json (the Claude app's settings for "
              "previewing an app): app-fix. Tolvar doesn't delete it. If you don't need it, delete it and Tolvar can "
              "remove the worktree.");
    // Four names are written out, and 6 - 4 = 2 are left for the count.
    EXPECT_EQ(launchFileText({"a", "b", "c", "d", "e", "f"}),
              "6 merged worktrees are kept only because each has a new .claude/launch.json (the Claude app's settings "
              "for previewing an app): a, b, c, d and 2 more. Tolvar doesn't delete it. If you don't need it, delete "
              "it and Tolvar can remove them.");
    // Exactly four fit, so the list ends there and doesn't add "and 0 more".
    EXPECT_EQ(launchFileText({"a", "b", "c", "d"}),
              "4 merged worktrees are kept only because each has a new .claude/launch.json (the Claude app's settings "
              "for previewing an app): a, b, c, d. Tolvar doesn't delete it. If you don't need it, delete it and "
              "Tolvar can remove them.");
}

}  // namespace
}  // namespace tolvar
