/*
 * Checks how TidyPlan::make sorts finished worktrees into those to clear, hold, remove, keep or
 * only suggest, and how TidyPlan::recheck judges one worktree again right before a job. The
 * worktrees are plain values with made-up paths, the clock is the constant now, and file changes
 * and memory cards come from stub functions passed in. done builds a worktree that is ready for
 * tidying, and each test then changes the fields it is about. The two modes given to tidy choose,
 * for builds and for merged worktrees apart, whether the plan acts, suggests or does nothing.
 */
#include "disk/TidyPlan.hpp"

#include <gtest/gtest.h>

using namespace tolvar;

namespace {

const Date now = Date::fromSeconds(1'750'000'000);
using Mode = Config::TidyMode;

// A finished worktree: merged, clean, made, changed and built two days ago.
Worktree done(const std::string& name, double builds = 1) {
    Worktree w;
    w.path = "/w/" + name;
    // The same head that currentCards puts on its cards, so a card counts as current for this
    // worktree until a test changes one of the two.
    w.head = "c0ffee";
    w.merged = true;
    // Two days is past the one-day hold, so none of the three times below holds the worktree back.
    w.created = now - 2 * 86400;
    w.lastChange = now - 2 * 86400;
    w.lastBuilt = now - 2 * 86400;
    w.buildsTotalGB = builds;
    return w;
}

Config::Tidy tidy(Mode builds, Mode merged) {
    Config::Tidy t;
    t.worktreeBuilds = builds;
    t.mergedWorktrees = merged;
    return t;
}

std::vector<std::string> names(const std::vector<Worktree>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.name());
    return out;
}

std::vector<std::string> reasons(const std::vector<TidyPlan::Kept>& list) {
    std::vector<std::string> out;
    for (const auto& k : list) out.push_back(k.tree.name() + ": " + k.why);
    return out;
}

// Finds no file change in whatever window it is asked about, so only the worktree's own times can
// hold it.
const Worktree::FilesChanged noFileChanges = [](const std::string&, double, Date) { return std::optional<Date>{}; };

// Cards for every path at the head "c0ffee", none live.
TidyPlan::Cards currentCards(bool archived = false) {
    // archived is captured by value because the returned function outlives this call. The null
    // liveReason means that no live conversation holds the worktree.
    return [archived](const std::string&) {
        return std::optional<TidyPlan::Card>(TidyPlan::Card{"c0ffee", archived, nullptr});
    };
}

}  // namespace

TEST(TidyPlan, ClearingByTheSetting) {
    Worktree fresh = done("fresh");
    fresh.lastBuilt = now - 7200;  // done with an hour after, held for the day
    Worktree quiet = done("quiet");
    // Too little to be worth clearing: at 0.009 GB it appears in none of the lists checked below,
    // while the other two with 1 GB do.
    Worktree small = done("small", 0.009);
    const std::vector<Worktree> trees{fresh, quiet, small};

    auto autoPlan =
        TidyPlan::make(trees, tidy(Mode::auto_, Mode::off), std::nullopt, now, KeepRules::plain, noFileChanges);
    EXPECT_EQ(names(autoPlan.clear), std::vector<std::string>{"quiet"});
    ASSERT_EQ(autoPlan.held.size(), 1u);
    EXPECT_EQ(autoPlan.held[0].tree.name(), "fresh");
    EXPECT_EQ(autoPlan.held[0].why, "built or installed 2 h ago");
    EXPECT_TRUE(autoPlan.suggestClear.empty());

    auto alertPlan =
        TidyPlan::make(trees, tidy(Mode::alert, Mode::off), std::nullopt, now, KeepRules::plain, noFileChanges);
    // Suggesting does not apply the day's hold: fresh, built two hours ago, is suggested beside
    // quiet, and nothing is told as held.
    EXPECT_EQ(names(alertPlan.suggestClear), (std::vector<std::string>{"fresh", "quiet"}));
    EXPECT_TRUE(alertPlan.held.empty());
    EXPECT_TRUE(alertPlan.clear.empty());

    EXPECT_EQ(TidyPlan::make(trees, tidy(Mode::off, Mode::off), std::nullopt, now, KeepRules::plain, noFileChanges),
              TidyPlan{});
}

TEST(TidyPlan, ArchivedAppConversationsShortenTheHoldToAnHour) {
    Worktree w = done("w");
    // Reports a change two hours ago only when the window asked about reaches back that far. A
    // window of 3600 seconds gets no answer and one of 86400 does, so the result shows which hold
    // was used.
    const Worktree::FilesChanged twoHoursAgo = [](const std::string&, double within, Date at) {
        return within >= 7200 ? std::optional<Date>(at - 7200) : std::nullopt;
    };
    auto archived =
        TidyPlan::make({w}, tidy(Mode::auto_, Mode::off), currentCards(true), now, KeepRules::plain, twoHoursAgo);
    EXPECT_EQ(names(archived.clear), std::vector<std::string>{"w"});
    auto notArchived =
        TidyPlan::make({w}, tidy(Mode::auto_, Mode::off), currentCards(false), now, KeepRules::plain, twoHoursAgo);
    EXPECT_EQ(reasons(notArchived.held), std::vector<std::string>{"w: files in it changed 2 h ago"});
    // Without cards nothing shows that the conversations are archived, so the longer hold applies.
    auto noCards = TidyPlan::make({w}, tidy(Mode::auto_, Mode::off), std::nullopt, now, KeepRules::plain, twoHoursAgo);
    EXPECT_EQ(noCards.held.size(), 1u);
}

TEST(TidyPlan, AutomaticRemovalWaitsForTheFirstReason) {
    Worktree plain = done("plain");
    Worktree moved = done("moved");
    // The card for this path was made at "c0ffee", so it does not cover the present head, and the
    // worktree counts as having no saved card.
    moved.head = "beef";
    Worktree keptByYou = done("keptbyyou");
    Worktree live = done("live");
    Worktree fresh = done("fresh");
    fresh.lastChange = now - 1800 - 3600;
    fresh.lastChange = now - 5000;
    Worktree untracked = done("untracked");
    untracked.untracked = 1;
    KeepRules rules;
    rules.keepUntil["keptbyyou"] = (now + 86400 * 3).seconds;
    TidyPlan::Cards cards = [](const std::string& path) {
        TidyPlan::Card card{"c0ffee", false, nullptr};
        if (path == "/w/live")
            card.liveReason = [](Date, double hours, const KeepRules&) {
                return std::optional<std::string>("an app conversation " + std::to_string(int(hours)));
            };
        return std::optional<TidyPlan::Card>(card);
    };
    const std::vector<Worktree> trees{plain, moved, keptByYou, live, fresh, untracked};
    auto plan = TidyPlan::make(trees, tidy(Mode::off, Mode::auto_), cards, now, rules, noFileChanges);
    EXPECT_EQ(names(plan.remove), std::vector<std::string>{"plain"});
    // A worktree that waits is kept, never suggested: the page and the alerts say the same of it.
    EXPECT_TRUE(plan.suggestRemove.empty());
    // Of the six, plain is removed and four wait. untracked is in neither list: a file git doesn't
    // know means the worktree is not done with, so no removal was due that could wait.
    ASSERT_EQ(plan.kept.size(), 4u);
    EXPECT_EQ(plan.kept[0].why, "no memory card saved yet");
    EXPECT_EQ(plan.kept[1].why, "kept until " + KeepRules::day(rules.keepUntil["keptbyyou"]) + ", as you asked");
    EXPECT_EQ(plan.kept[2].why, "an app conversation 336");
    // rfind from position 0 finds the text only at the very start, so this asks whether the reason
    // begins with "changed " and leaves the age open.
    EXPECT_EQ(plan.kept[3].why.rfind("changed ", 0), 0u);
    // The waiting worktrees come out in the order they went in.
    const std::vector<std::string> waiting{"moved", "keptbyyou", "live", "fresh"};
    for (std::size_t i = 0; i < plan.kept.size(); ++i) EXPECT_EQ(plan.kept[i].tree.name(), waiting[i]);

    auto noCards = TidyPlan::make(trees, tidy(Mode::off, Mode::auto_), std::nullopt, now, rules, noFileChanges);
    EXPECT_TRUE(noCards.remove.empty());
    // Any worktree kept here gives the card as its reason, so the missing card is told ahead of
    // the other reasons for waiting.
    for (const auto& k : noCards.kept) EXPECT_EQ(k.why, "no memory card saved yet");

    // Only suggested: the same verdict, so only what automatic removal would take now is suggested,
    // and nothing is told as kept (nothing would have gone).
    auto alert = TidyPlan::make(trees, tidy(Mode::off, Mode::alert), cards, now, rules, noFileChanges);
    EXPECT_EQ(names(alert.suggestRemove), std::vector<std::string>{"plain"});
    EXPECT_TRUE(alert.kept.empty());
    EXPECT_TRUE(alert.remove.empty());
}

TEST(TidyPlan, AHoldReasonIsWorkedOutOncePerWorktree) {
    Worktree w = done("w");
    int asked = 0;
    // The change it reports is 60 seconds old, so it holds back both the clearing and the removal.
    // Both need the answer, yet the count must stay at 1: looking for changed files is done once
    // and shared.
    const Worktree::FilesChanged counting = [&](const std::string&, double, Date at) {
        ++asked;
        return std::optional<Date>(at - 60);
    };
    auto plan = TidyPlan::make({w}, tidy(Mode::auto_, Mode::auto_), currentCards(), now, KeepRules::plain, counting);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(plan.held.size(), 1u);
    EXPECT_TRUE(plan.suggestRemove.empty());
    EXPECT_EQ(plan.kept.size(), 1u);
    EXPECT_TRUE(plan.clear.empty());
    EXPECT_TRUE(plan.remove.empty());
}

TEST(TidyPlan, WorktreesNotDoneWithAreInNoList) {
    std::vector<Worktree> trees;
    for (int i = 0; i < 5; ++i) trees.push_back(done("t" + std::to_string(i)));
    // Each of the five fails one condition of being done with: not merged, uncommitted changes,
    // locked, in use, or built less than an hour ago. An empty lock reason still counts as locked,
    // and 3599 seconds is one short of the hour.
    trees[0].merged = false;
    trees[1].changed = 2;
    trees[2].locked = "";
    trees[3].inUse = true;
    trees[4].lastBuilt = now - 3599;
    for (Mode mode : {Mode::auto_, Mode::alert}) {
        auto plan = TidyPlan::make(trees, tidy(mode, mode), currentCards(), now, KeepRules::plain, noFileChanges);
        EXPECT_EQ(plan, TidyPlan{});
    }
}

TEST(TidyPlan, RecheckRightBeforeAJob) {
    // recheck gives the reason to leave a worktree alone, or nothing when the job may go on. Its
    // second argument is true for a removal and false for a clearing.
    const TidyPlan::Card card{"c0ffee", false, nullptr};
    EXPECT_EQ(TidyPlan::recheck(std::nullopt, true, card, 336, now, KeepRules::plain, noFileChanges),
              "git no longer lists it");
    Worktree gained = done("gained");
    gained.keep = {".env"};
    // Still done with: clearing goes on to the hold check only, removing stops at the keep reason.
    EXPECT_EQ(TidyPlan::recheck(gained, false, card, 336, now, KeepRules::plain, noFileChanges), std::nullopt);
    EXPECT_EQ(TidyPlan::recheck(gained, true, card, 336, now, KeepRules::plain, noFileChanges),
              gained.keptBecause(now).front());
    // Uncommitted changes stop even a clearing, since the worktree is no longer done with.
    Worktree changedNow = done("changed");
    changedNow.changed = 3;
    EXPECT_EQ(TidyPlan::recheck(changedNow, false, std::nullopt, 336, now, KeepRules::plain, noFileChanges),
              "3 uncommitted changes");
    Worktree live = done("live");
    TidyPlan::Card liveCard = card;
    liveCard.liveReason = [](Date, double, const KeepRules&) { return std::optional<std::string>("still talking"); };
    // A live conversation stops the removal but not the clearing in the next check, which takes
    // only build output.
    EXPECT_EQ(TidyPlan::recheck(live, true, liveCard, 336, now, KeepRules::plain, noFileChanges), "still talking");
    EXPECT_EQ(TidyPlan::recheck(live, false, liveCard, 336, now, KeepRules::plain, noFileChanges), std::nullopt);
    Worktree recent = done("recent");
    recent.lastChange = now - 7200;
    EXPECT_EQ(TidyPlan::recheck(recent, true, std::nullopt, 336, now, KeepRules::plain, noFileChanges),
              "changed 2 h ago");
    TidyPlan::Card archived{"c0ffee", true, nullptr};
    // The same change two hours ago no longer counts: with archived conversations the hold is an
    // hour, and 7200 seconds is past it.
    EXPECT_EQ(TidyPlan::recheck(recent, true, archived, 336, now, KeepRules::plain, noFileChanges), std::nullopt);
}
