// The advisor's cards on finished worktrees and a waiting system update.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StatusFixtures.hpp"
#include "foundation/Config.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

using namespace tolvar;

namespace {

// The worktrees' times and the reports' dates are set against this moment, which is also passed to
// the advisor as the present.
const Date now = Date::fromSeconds(1'750'000'000);

// Builds a worktree that counts as finished: merged, last changed two hours ago and without edits.
// Tests make a kept one by clearing merged or setting changed afterwards. Files named in keep do
// not stop it from being finished; they only alter the remove card.
Worktree finished(const std::string& name, double builds, std::vector<std::string> keep = {}) {
    Worktree w;
    w.path = "/w/" + name;
    w.merged = true;
    w.lastChange = now - 7200;
    w.created = now - 86400;
    w.buildsTotalGB = builds;
    // Private sizes equal the totals, so gains read "At least". A test that wants the "About" form
    // resets the private size.
    w.buildsPrivateTotalGB = builds;
    w.restGB = 0.5;
    w.restPrivateGB = 0.5;
    w.keep = std::move(keep);
    return w;
}

// Turns name and reason pairs into kept rows, in the order given, which is the order the sentences
// name them in.
std::vector<DiskReport::Kept> rows(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<DiskReport::Kept> out;
    for (auto [name, why] : list) out.push_back(DiskReport::Kept{name, why});
    return out;
}

// The fixed opening of the remove card's detail. Sentences on files to keep and on kept worktrees
// are appended to it only when there are any, so a test can compare the whole text.
const std::string removeDetail =
    "Each one's work is in main. Tolvar saves a memory card for each first (its PR, commits, files and conversations; "
    "in WORK-LOG.md), its conversation stays in Claude and its branch in git, so `git worktree add <folder> <branch>` "
    "makes it again for a fix.";

}  // namespace

// Up to five rows are all named. With more, the first four are named and the rest are counted from
// the kept number, not from the rows: 7 kept less 4 named is "3 more". The rest get a shared
// reason only if the rows past the fourth agree and there is a row for each kept worktree.
TEST(AdvisorWorktrees, KeptWordsNameUpToFourOrFiveRows) {
    struct Case {
        std::vector<DiskReport::Kept> rows;
        long long kept;
        std::string text;
    };
    const auto seven = rows({{"a", "not merged yet"},
                             {"b", "in use"},
                             {"c", "1 new file"},
                             {"d", "in use"},
                             {"e", "not merged yet"},
                             {"f", "in use"},
                             {"g", "1 new file"}});
    // Rows five to seven agree while the first four do not, so only the reasons of the unnamed
    // rest decide whether "(in use)" can be said for them.
    const auto sevenAlike = rows({{"a", "not merged yet"},
                                  {"b", "in use"},
                                  {"c", "1 new file"},
                                  {"d", "in use"},
                                  {"e", "in use"},
                                  {"f", "in use"},
                                  {"g", "in use"}});
    // With no rows at all the text falls back to a general sentence, in the singular for one
    // worktree and the plural for two.
    const std::vector<Case> cases{
        {{},
         2,
         "2 others with unmerged work, changes, new files, or files like .env or output/ that may exist nowhere else"},
        {{},
         1,
         "1 other with unmerged work, changes, new files, or files like .env or output/ that may exist nowhere else"},
        {rows({{"a", "in use"}}), 1, "a (in use)"},
        {rows({{"a", "x"}, {"b", "y"}, {"c", "z"}, {"d", "w"}, {"e", "v"}}), 5, "a (x), b (y), c (z), d (w) and e (v)"},
        {seven, 7,
         "a (not merged yet), b (in use), c (1 new file), d (in use) and 3 more (`tolvar disk` says why for each)"},
        {sevenAlike, 7, "a (not merged yet), b (in use), c (1 new file), d (in use) and 3 more (in use)"},
        // More kept than rows: the reason is not named even when the rows agree.
        {rows({{"a", "in use"}, {"b", "in use"}}), 3,
         "a (in use), b (in use) and 1 more (`tolvar disk` says why for each)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Advisor::keptWords(c.rows, c.kept), c.text);
}

TEST(AdvisorWorktrees, TheClearCardNeedsATenthOfAGigabyte) {
    DiskReport report(now);
    // The builds are added up before the limit is applied: 0.05 + 0.04 = 0.09 stays under 0.1,
    // although the finished worktrees still earn a remove card.
    report.worktrees = {finished("a", 0.05), finished("b", 0.04)};
    report.keptList = std::vector<DiskReport::Kept>{};
    auto cards = Advisor::worktreeAdvice(report, now);
    ASSERT_EQ(cards.size(), 1u);  // 0.09 GB of builds: only the remove card
    EXPECT_EQ(cards[0].id, "wt-remove");

    // Now the builds add up to 0.06 + 0.5 + 0.05 = 0.61, so the clear card appears, ahead of the
    // remove card.
    report.worktrees = {finished("a", 0.05), finished("b", 0.5), finished("c", 0.05)};
    // One unknown private size is enough to turn the gain for the whole group from a measured "At
    // least" into an "About" based on the totals.
    report.worktrees[0].buildsPrivateTotalGB.reset();
    report.worktrees[0].buildsTotalGB = 0.06;
    cards = Advisor::worktreeAdvice(report, now);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].id, "wt-clear");
    EXPECT_EQ(cards[0].title, "Packages and builds in 3 finished worktrees");
    // The biggest are sorted by their exact size: a with 0.06 comes before c with 0.05, though
    // both are printed as 0.1 GB.
    EXPECT_EQ(cards[0].detail,
              "Their work is merged into main, nothing in them changed, nothing runs inside, and nothing was built or "
              "installed in them for an hour. Biggest: b 0.5 GB, a 0.1 GB, c 0.1 GB. Code, branches and the "
              "conversations that made them stay.");
    EXPECT_EQ(cards[0].gain, "About 0.6 GB");  // a's private build size is not known
    EXPECT_EQ(cards[0].action, Suggestion::Action::clearWorktrees());
    EXPECT_EQ(cards[0].safety, Suggestion::Safety::safe);
    // Without a disk report there is no advice at all, rather than an empty card.
    EXPECT_FALSE(Advisor::worktreeAdvice(std::nullopt, now).size());
}

TEST(AdvisorWorktrees, TheRemoveCardSaysWhatHoldsFilesAndWhatIsKept) {
    DiskReport report(now);
    // Zero builds keep the clear card away, so the remove card is the only one and its gain is the
    // 0.5 GB that finished() gives as the rest.
    report.worktrees = {finished("one", 0)};
    report.keptList = std::vector<DiskReport::Kept>{};
    auto cards = Advisor::worktreeAdvice(report, now);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].title, "1 worktree is merged and holds nothing else");
    EXPECT_EQ(cards[0].detail, removeDetail);  // k = 0: no "Kept" sentence
    EXPECT_EQ(cards[0].gain, "At least 0.5 GB");
    EXPECT_EQ(cards[0].safety, Suggestion::Safety::careful);
    EXPECT_EQ(cards[0].action, Suggestion::Action::removeWorktrees());

    report.worktrees = {finished("a", 0), finished("b", 0), finished("c", 0)};
    EXPECT_EQ(Advisor::worktreeAdvice(report, now)[0].title, "3 worktrees are merged and hold nothing else");

    // Files to keep in any one worktree drop "hold nothing else" from the title. Only the first
    // two of the three names are shown for it, so "secrets/" does not appear in the expected
    // detail.
    report.worktrees[1].keep = {".env", "data.db", "secrets/"};
    Worktree open = finished("busy", 0);
    open.merged = false;
    report.worktrees.push_back(open);
    // The kept number comes from the count of all worktrees: 6 less 3 merged leaves 3. The row for
    // b is passed over because b is among those to be removed, so busy is named and 2 more remain.
    // One row for three kept worktrees is too few to give the rest a reason.
    report.worktreeCount = 6;
    report.keptList = rows({{"b", "its .env may exist nowhere else"}, {"busy", "not merged yet"}});
    cards = Advisor::worktreeAdvice(report, now);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].title, "3 worktrees are merged");
    EXPECT_EQ(cards[0].detail,
              removeDetail +
                  " Files git ignores that aren't caches go to the Trash first, at their own paths in a folder named "
                  "after the worktree: b (.env, data.db). Kept: busy (not merged yet) and 2 more (`tolvar disk` says "
                  "why for each).");
}

// status.json carries the report slimmed; the cards read from it must be the ones the full report gives,
// but for the reasons of kept worktrees past the fifty it carries.
TEST(AdvisorWorktrees, TheSlimReportInTheStatusRecordGivesTheSameCards) {
    // Four worktrees are finished, while busy (not merged) and edited (merged but changed) are
    // kept, as is each of the added unmerged ones. reportWith(40) thus has 42 kept out of 46. No
    // kept list is filled in here.
    auto reportWith = [](int unmerged) {
        DiskReport full(now);
        full.worktrees = {finished("a", 0.8), finished("b", 0.3, {".env"}), finished("c", 0), finished("d", 0.02)};
        Worktree open = finished("busy", 1.2);
        open.merged = false;
        Worktree edited = finished("edited", 0.4);
        edited.changed = 2;
        full.worktrees.push_back(open);
        full.worktrees.push_back(edited);
        for (int i = 0; i < unmerged; ++i) {
            Worktree w = finished("open" + std::to_string(i), 0.01);
            w.merged = false;
            full.worktrees.push_back(w);
        }
        return full;
    };
    // Goes through JSON and back, so a field that is slimmed away or lost in reading shows up as a
    // different card.
    auto slimmed = [](const DiskReport& full) {
        return nlohmann::json(full.slim(now, "/home/someone")).get<DiskReport>();
    };

    const DiskReport full = reportWith(40);
    const DiskReport slim = slimmed(full);
    // Makes sure the slimming really dropped worktrees; otherwise comparing the cards would prove
    // nothing.
    ASSERT_LT(slim.worktrees.size(), full.worktrees.size());
    const auto want = Advisor::worktreeAdvice(full, now);
    const auto got = Advisor::worktreeAdvice(slim, now);
    ASSERT_EQ(want.size(), 2u);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].title, want[i].title);
        EXPECT_EQ(got[i].detail, want[i].detail);
        EXPECT_EQ(got[i].gain, want[i].gain);
    }
    // 42 are kept and 4 are named, which leaves 38. All 42 reasons fit in the fifty the record
    // carries, so the slim report can name the shared reason too.
    EXPECT_TRUE(want[1].detail.ends_with(" and 38 more (not merged yet)."));

    // Sixty-two kept: the record holds fifty reasons, so the rest are not said to be alike.
    const auto many = Advisor::worktreeAdvice(reportWith(60), now);
    const auto manySlim = Advisor::worktreeAdvice(slimmed(reportWith(60)), now);
    EXPECT_TRUE(many[1].detail.ends_with(" and 58 more (not merged yet)."));
    EXPECT_TRUE(manySlim[1].detail.ends_with(" and 58 more (`tolvar disk` says why for each)."));
}

TEST(AdvisorWorktrees, TheUpdateCardNamesTheHeldSpaceFromAGigabyte) {
    Status status(now);
    // No card without a disk report, and none with a report that has no update waiting.
    EXPECT_TRUE(Advisor::updateAdvice(status).empty());
    status.disk = DiskReport(now);
    EXPECT_TRUE(Advisor::updateAdvice(status).empty());
    status.disk->updateWaiting = true;
    // The space held is the reported free space less the really free space: 50.6 - 50 = 0.6 GB.
    // That is below one gigabyte, so the text names no size and the card has no gain.
    status.system.diskFreeGB = 50.6;
    status.system.diskRealFreeGB = 50;
    auto cards = Advisor::updateAdvice(status);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, "macos-update");
    EXPECT_EQ(cards[0].detail,
              "It holds space on the disk until it's installed or cancelled. The file manager counts that space as "
              "free, but nothing can be written there: install or cancel it to get the space back.");
    EXPECT_EQ(cards[0].gain, std::nullopt);
    EXPECT_EQ(cards[0].action, Suggestion::Action::open(MacUpdate::settingsURL));

    // 62 - 50 = 12 GB is enough to be named in both the detail and the gain.
    status.system.diskFreeGB = 62;
    cards = Advisor::updateAdvice(status);
    // A position of 0 means the detail starts with this text; the rest of the sentence is not
    // compared.
    EXPECT_EQ(cards[0].detail.rfind("It holds about 12 GB on the disk until it's installed or cancelled. The file", 0),
              0u);
    EXPECT_EQ(cards[0].gain, "About 12 GB");

    // 62 - 70 is negative. The card stays, because the update is still waiting, but it must not
    // promise any space.
    status.system.diskRealFreeGB = 70;  // more really free than reported: nothing held
    EXPECT_EQ(Advisor::updateAdvice(status)[0].gain, std::nullopt);
}
