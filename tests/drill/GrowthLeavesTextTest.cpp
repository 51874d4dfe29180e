// The sentence about what grew: which findings are named, how each reads, the hours and the
// clearing tail.
#include <gtest/gtest.h>

#include "drill/GrowthLeavesText.hpp"

namespace tolvar {
namespace {

// A fixed present time, so the ages in these tests, and the hours in the text, don't depend on
// when they run.
const Date kNow{1'800'000'000};
constexpr double kHour = 3600;
using Kind = GrowthLeaf::Kind;
using Level = GrowthVerdict::Level;

// The name also serves as the id and as the end of the path. The whole size and the new bytes
// start out equal, so a test about the difference between them has to set `gb` or `grewGB` itself.
GrowthLeaf leaf(Kind kind, const std::string& name, double newGB, Level level = Level::disposable,
                const std::string& why = "a cache") {
    GrowthLeaf l;
    l.id = name;
    l.kind = kind;
    l.path = "/home/u/.cache/" + name;
    l.name = name;
    l.gb = newGB;
    l.newGB = newGB;
    l.verdict = GrowthVerdict{level, why, std::nullopt, std::nullopt, std::nullopt};
    return l;
}

// Both times are given as seconds before `kNow`: `sinceAgo` for where the period begins, `age` for
// when the drill ran. By default the period is an hour and the drill a minute old.
DrillResult result(std::vector<GrowthLeaf> leaves, double sinceAgo = kHour, double age = 60) {
    DrillResult r(kNow - sinceAgo, kNow - age);
    r.leaves = std::move(leaves);
    return r;
}

TEST(LeafPhrase, ReadsEachKindAndVerdict) {
    struct Case {
        const char* what;
        GrowthLeaf leaf;
        std::string phrase;
    };
    auto older = leaf(Kind::olderVersions, "Old SDKs", 0.2);
    // The phrase for older versions gives their whole size, 3.4 GB, not the 0.2 GB of new bytes,
    // because the whole of it can go.
    older.gb = 3.4;
    older.app = "Android Studio";
    auto hidden = leaf(Kind::protected_, "Mail data", 0, Level::yours, "mail");
    auto hiddenAdvised = hidden;
    // Here the advice follows as a sentence of its own, while for other kinds it stands inside the
    // brackets.
    hiddenAdvised.verdict.advice = "Look at it in the system settings.";
    auto grown = leaf(Kind::grew, "pip", 0.2);
    // 1.5 GB over the baseline is shown as "+1.5 GB" and takes the place of the 0.2 GB written.
    grown.grewGB = 1.5;
    auto barely = grown;
    // 0.4 GB is below the half GB that makes growth worth telling, so the phrase falls back to the
    // bytes written.
    barely.grewGB = 0.4;
    // Shown as "12 GB", without the decimal that smaller sizes such as 2.0 keep.
    auto written = leaf(Kind::grew, "blob", 12, Level::unknown);
    written.writer = "dd";
    // The writer is still set in this copy. It is left out of the phrase because the app already
    // says where the data comes from.
    auto byApp = written;
    byApp.app = "Slack";
    byApp.verdict.level = Level::keep;
    byApp.verdict.why = "Slack runs";
    auto mine = leaf(Kind::copies, "Exports", 2, Level::yours, "your exports");
    mine.verdict.advice = "Move them to another disk";
    auto mineNoAdvice = leaf(Kind::copies, "Exports", 2, Level::yours, "your exports");
    auto suggested = leaf(Kind::grew, "builds", 2, Level::suggest, "old builds");
    // Set so that the phrase can show that it is left out: a suggestion gives its reason alone.
    suggested.verdict.advice = "not shown for a suggestion";
    const std::vector<Case> cases{
        {"older versions", older, "Android Studio: Old SDKs, 3.4 GB that can go"},
        {"protected", hidden, "Mail data also changed, in a folder the system protects (Tolvar can't measure it)"},
        {"protected with advice", hiddenAdvised,
         "Mail data also changed, in a folder the system protects (Tolvar can't measure it). Look at it in the "
         "system settings."},
        {"grew over its baseline", grown, "pip (+1.5 GB; a cache)"},
        {"under half a GB over its baseline: the bytes written", barely, "pip (0.2 GB written; a cache)"},
        {"a writer without an app", written, "blob (12 GB written; written by dd; unknown: check it yourself)"},
        {"an app hides the writer", byApp, "Slack: blob (12 GB written; in use: Slack runs)"},
        {"yours with advice", mine, "Exports (2.0 GB written; your exports; Move them to another disk)"},
        {"yours without advice", mineNoAdvice, "Exports (2.0 GB written; your exports)"},
        {"suggest: its why alone", suggested, "builds (2.0 GB written; old builds)"},
    };
    for (const auto& c : cases) EXPECT_EQ(leafPhrase(c.leaf), c.phrase) << c.what;
}

// The limit is 21,600 seconds, exactly six hours, and still counts as fresh; one second more gives
// an empty text. The hours named come from the start of the period, 7 here, not from the age of
// the drill.
TEST(GrowthLeavesText, IsEmptyWithoutAResultOrForOneOverSixHoursOld) {
    const auto leaves = std::vector{leaf(Kind::grew, "pip", 2, Level::unknown)};
    EXPECT_EQ(growthLeavesText(std::nullopt, kNow), "");
    EXPECT_EQ(growthLeavesText(result(leaves, 7 * kHour, 21'601), kNow), "");
    EXPECT_EQ(growthLeavesText(result(leaves, 7 * kHour, 21'600), kNow),
              " In the last 7 hours: pip (2.0 GB written; unknown: check it yourself).");
}

TEST(GrowthLeavesText, CountsHoursFromSinceRoundingHalvesUp) {
    struct Case {
        double sinceAgo;
        std::string hours;
    };
    // 89 minutes are 1.48 hours and round to one, 90 are 1.5 and give two, 150 are 2.5 and give
    // three, so halves go up and not to the even number. One hour is the least, written without
    // its number, even for a period of 0.
    const std::vector<Case> cases{
        {30 * 60, "hour"}, {89 * 60, "hour"}, {90 * 60, "2 hours"}, {150 * 60, "3 hours"}, {0, "hour"}};
    for (const auto& c : cases) {
        auto text = growthLeavesText(result({leaf(Kind::grew, "pip", 2, Level::unknown)}, c.sinceAgo), kNow);
        EXPECT_EQ(text, " In the last " + c.hours + ": pip (2.0 GB written; unknown: check it yourself).")
            << c.sinceAgo;
    }
}

TEST(GrowthLeavesText, NamesAtMostThreeWorthyFindingsAndCountsEveryClearableOne) {
    auto older = leaf(Kind::olderVersions, "SDKs", 0);
    // `gb` alone makes this worth naming: 1 GB is just enough, although no new bytes were written.
    older.gb = 1;
    older.members = std::vector<std::string>{"/x/old"};
    // It falls short of 1 GB and lists no members, so it is neither named nor counted as
    // clearable.
    auto smallOlder = leaf(Kind::olderVersions, "tiny SDKs", 0);
    smallOlder.gb = 0.9;
    auto hidden = leaf(Kind::protected_, "Photos", 0, Level::yours, "photos");
    auto small = leaf(Kind::grew, "small", 0.9);  // clearable, not named
    auto fourth = leaf(Kind::grew, "fourth", 5);  // clearable, beyond the three named
    struct Case {
        const char* what;
        std::vector<GrowthLeaf> leaves;
        std::string text;
    };
    // The findings are named in the order given, not by size: the 5 GB of fourth come too late.
    // The tail still counts it: small 0.9, pip 2, SDKs 1 and fourth 5 make four findings and 8.9
    // GB. In the last case blob is unknown and Photos protected, which leaves pip alone, so the
    // tail says "it" and gives 2.0 GB. Without a named finding there is no tail either, though
    // small could be cleared.
    const std::vector<Case> cases{
        {"nothing worth naming", {small, smallOlder}, ""},
        {"only a protected finding: its phrase and no tail",
         {hidden},
         " In the last hour: Photos also changed, in a folder the system protects (Tolvar can't measure it)."},
        {"three named, the clearable ones beyond them counted",
         {small, smallOlder, leaf(Kind::grew, "pip", 2), hidden, older, fourth},
         " In the last hour: pip (2.0 GB written; a cache); Photos also changed, in a folder the system protects "
         "(Tolvar can't measure it); SDKs, 1.0 GB that can go. Tolvar can clear 4 of these (about 8.9 GB)."},
        {"exactly one clearable says it, even with three named",
         {leaf(Kind::grew, "pip", 2), hidden, leaf(Kind::grew, "blob", 3, Level::unknown)},
         " In the last hour: pip (2.0 GB written; a cache); Photos also changed, in a folder the system protects "
         "(Tolvar can't measure it); blob (3.0 GB written; unknown: check it yourself). Tolvar can clear it (about "
         "2.0 GB)."},
    };
    for (const auto& c : cases) EXPECT_EQ(growthLeavesText(result(c.leaves), kNow), c.text) << c.what;
}

}  // namespace
}  // namespace tolvar
