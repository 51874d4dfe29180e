// The advisor's shared words and the order of its disk list.
#include "status/Advisor.hpp"

#include <gtest/gtest.h>

#include "AdvisorCards.hpp"

#include "StatusFixtures.hpp"
#include "foundation/Config.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

using test::ids;

// Every age in these tests is counted from this fixed moment, so no result depends on the wall
// clock.
const Date now = Date::fromSeconds(1'750'000'000);

}  // namespace

// The measured flag picks the number: measured gives "At least" with what is freed, unmeasured
// gives "About" with what is taken, so {10, 2, false} shows 10.0. The note on shared copies needs
// both a freed size below 0.9 of the taken one and a gap of 0.5 or more: 8.9 of 10 passes both,
// while 0.6 of 1.0 is only 0.4 apart.
TEST(Advisor, FreesTextHasThreeForms) {
    struct Case {
        double takes, frees;
        bool measured;
        std::string text;
    };
    const std::vector<Case> cases{
        {10, 8.9, true, "At least 8.9 GB (of 10.0 GB; the rest is shared with other copies, so it stays)"},
        {10, 9.0, true, "At least 9.0 GB"},   // 9.0 is not less than 0.9 × 10
        {1.0, 0.6, true, "At least 0.6 GB"},  // less than 0.5 apart
        {10, 2, false, "About 10.0 GB"},
        {0.04, 0.04, true, "At least 0.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(Advisor::freesText(c.takes, c.frees, c.measured), c.text) << c.text;
}

// Minutes are cut, not rounded: 3599 seconds read "59 min" and never "60 min". From 3600 seconds
// the unit changes to hours with one decimal.
TEST(Advisor, DurationWordsReadWholeMinutesBelowAnHour) {
    const std::vector<std::pair<double, std::string>> cases{
        {59, "0 min"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1.0 h"}, {7200, "2.0 h"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(Advisor::durationWords(seconds), text);
}

// Matching is case-sensitive and needs the full name, alone or followed by a space, so "launchd
// helper" has a note but "launchd_sim" has none.
TEST(Advisor, NotesMatchTheNameOrTheNameAndASpace) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"WindowServer", true}, {"WindowServerX", false}, {"launchd", true}, {"launchd helper", true},
        {"launchd_sim", false}, {"windowserver", false},  {"tolvard", true}, {"Tolvar", true},
    };
    for (const auto& [name, has] : cases) EXPECT_EQ(Advisor::note(test::program(1, name)).has_value(), has) << name;
}

TEST(Advisor, ResourcesAndButtonWords) {
    EXPECT_EQ(resource("disk"), Resource::disk);
    EXPECT_EQ(resource("Disk"), std::nullopt);
    std::vector<std::string> all;
    // Fixes both the id strings and the order in which the resources are walked.
    for (Resource r : resourceAllCases) all.push_back(std::string(id(r)));
    EXPECT_EQ(all, (std::vector<std::string>{"cpu", "memory", "swap", "disk", "heat"}));
    EXPECT_EQ(title(Resource::cpu), "CPU");

    // Only the action is filled in, so the label can depend on nothing else in the suggestion.
    auto labelOf = [](Suggestion::Action action) {
        Suggestion s;
        s.action = std::move(action);
        return s.actionLabel();
    };
    using A = Suggestion::Action;
    EXPECT_EQ(labelOf(A::installers(InstallerAction::trashNamed)), "Move to Trash");
    EXPECT_EQ(labelOf(A::installers(InstallerAction::eject)), "Eject");
    EXPECT_EQ(labelOf(A::clearCheckpoints("x")), "Clear…");
    EXPECT_EQ(labelOf(A::slowDown(test::program(1, "a"))), "Slow down");
    EXPECT_EQ(labelOf(A::none()), std::nullopt);
    // Equality takes in the kind of action as well as its path: reveal and open on the same "/a"
    // differ.
    EXPECT_EQ(A::reveal("/a"), A::reveal("/a"));
    EXPECT_NE(A::reveal("/a"), A::reveal("/b"));
    EXPECT_NE(A::reveal("/a"), A::open("/a"));
}

TEST(Advisor, RegroupingKeepsTheJoinedOrderWithinEachSafety) {
    auto make = [](std::string id, std::optional<Suggestion::Safety> safety) {
        Suggestion s;
        s.id = std::move(id);
        s.safety = safety;
        return s;
    };
    using S = Suggestion::Safety;
    // The input is out of order on purpose: "safe2" comes last, yet must land directly behind
    // "safe" and ahead of "careful", which shows that the regrouping is stable.
    auto cards = Advisor::regrouped({make("none", std::nullopt), make("yours", S::yours), make("safe", S::safe),
                                     make("careful", S::careful), make("safe2", S::safe)});
    EXPECT_EQ(ids(cards), (std::vector<std::string>{"safe", "safe2", "careful", "yours", "none"}));
}

TEST(Advisor, DiskCardsAreRegroupedSafeCarefulYoursThenNone) {
    Status status(now);
    status.disk = DiskReport(now);
    Worktree merged;
    merged.path = "/w/shop-a";
    merged.merged = true;
    merged.lastChange = now - 7200;
    merged.created = now - 86400;
    merged.buildsTotalGB = 2;
    status.disk->worktrees = {merged};
    status.disk->worktreeCount = 1;
    status.disk->keptList = std::vector<DiskReport::Kept>{};
    status.disk->updateWaiting = true;

    auto spot = [](std::string name, std::string path, DiskSpot::Kind kind, double gb) {
        DiskSpot s;
        s.name = std::move(name);
        s.path = std::move(path);
        s.kind = kind;
        s.gb = gb;
        return s;
    };
    // The model folder gets a card of its own, its id made of "spot-" and the path. The npm cache
    // has no such card in the expected list.
    std::vector<DiskSpot> spots{spot("npm cache", "~/.npm", DiskSpot::Kind::rebuildable, 0.2),
                                spot("Ollama models", "~/.ollama/models", DiskSpot::Kind::models, 6)};
    auto cards = Advisor::suggestions(Resource::disk, status, Config{}, spots, {}, DiskExtras{}, now);
    // Joined: wt-clear (safe), wt-remove (careful), macos-update (careful), clean (safe), spot (careful),
    // elsewhere (yours).
    EXPECT_EQ(ids(cards), (std::vector<std::string>{"wt-clear", "clean", "wt-remove", "macos-update",
                                                    "spot-~/.ollama/models", "elsewhere"}));

    // Cards without a safety come last, in the order they were joined.
    auto cpu = Advisor::suggestions(Resource::heat, status, Config{}, {}, {}, DiskExtras{}, now);
    // These are the cards for Resource::heat, whatever the variable is called.
    EXPECT_EQ(ids(cpu), (std::vector<std::string>{"auto-calm", "airflow"}));
}
