// One verdict per worktree: what `tolvar disk` prints and what the helper says (or does) after its
// round agree on every worktree of one look, whatever the setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "cli/DiskCommand.hpp"
#include "disk/DiskAdvice.hpp"
#include "foundation/Text.hpp"

using namespace tolvar;

namespace {

const Date now = Date::fromSeconds(1'750'000'000);
using Mode = Config::TidyMode;

// Merged with nothing changed, made, changed and built three days ago, 1 GB in it.
Worktree merged(const std::string& name) {
    Worktree w;
    w.path = "/code/shop-worktrees/" + name;
    w.repo = "/code/shop";
    w.project = "shop";
    w.branch = name;
    w.head = "c0ffee";
    w.merged = true;
    w.created = now - 3 * 86400;
    w.lastChange = now - 3 * 86400;
    w.restGB = 1;
    w.restPrivateGB = 1;
    return w;
}

// The one look both sides see: merged and clean (twice), merged with a new file, made ten
// minutes ago in a checkout quiet for two hours, and one whose packages Tolvar just cleared (its
// last change stays where the person left it: Tolvar's own deletes are not a change).
std::vector<Worktree> look(bool secondClean) {
    std::vector<Worktree> trees{merged("clean")};
    if (secondClean) trees.push_back(merged("clean-too"));
    Worktree newFile = merged("new-file");
    newFile.untracked = 1;
    newFile.newFiles = std::vector<std::string>{"notes.txt"};
    trees.push_back(newFile);
    Worktree justMade = merged("just-made");
    justMade.created = now - 600;
    justMade.lastChange = now - 7200;
    trees.push_back(justMade);
    Worktree cleared = merged("cleared");
    cleared.buildsTotalGB = 0;
    trees.push_back(cleared);
    return trees;
}

TidyPlan::Cards currentCards() {
    return [](const std::string&) { return std::optional<TidyPlan::Card>(TidyPlan::Card{"c0ffee", false, nullptr}); };
}
const Worktree::FilesChanged noFileChanges = [](const std::string&, double, Date) { return std::optional<Date>{}; };

bool has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace

TEST(DiskVerdict, ThePageAndTheHelperSayTheSameOfEachWorktree) {
    struct Case {
        Mode merged;       // the setting the helper's round runs under
        bool secondClean;  // three removable worktrees, or two (too few to be worth an alert)
        int removable;     // what both must count
    };
    const Case cases[] = {{Mode::alert, true, 3}, {Mode::alert, false, 2}, {Mode::auto_, true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(label(c.merged)) + (c.secondClean ? ", three removable" : ", two removable"));
        DiskReport report(now);
        report.worktrees = look(c.secondClean);

        // The page: the plan made as if both tidy-ups were automatic, as `tolvar disk` makes it.
        Config::Tidy onItsOwn;
        onItsOwn.worktreeBuilds = Mode::auto_;
        onItsOwn.mergedWorktrees = Mode::auto_;
        const auto pagePlan =
            TidyPlan::make(report.worktrees, onItsOwn, currentCards(), now, KeepRules::plain, noFileChanges);
        const auto head = diskWorktreeLines(report, pagePlan, now);
        Config::Tidy configured;
        configured.mergedWorktrees = c.merged;
        const auto rows = diskPlanLines(pagePlan, configured, report.worktrees, now);

        // The helper: its round's plan under the setting, then the advice after the round.
        Config config;
        config.tidy = configured;
        const auto plan =
            TidyPlan::make(report.worktrees, config.tidy, currentCards(), now, KeepRules::plain, noFileChanges);
        DiskJobs::State state;
        const auto everyone = [](const std::vector<TidySoon::Item>& items) {
            std::set<std::string> ids;
            for (const auto& i : items) ids.insert(i.id);
            return ids;
        };
        const auto decision =
            DiskAdvice::afterRound({report, plan, config, 100, 100, false, now}, state, everyone,
                                   [](double, double frees, bool) { return format("%.0f GB", frees); });

        // The counts.
        EXPECT_TRUE(has(head, format("Could be removed whole: %d, ", c.removable))) << testing::PrintToString(head);
        std::vector<std::string> alerts;
        for (const auto& m : decision.said)
            if (m.kind == DiskJobs::Message::Kind::alert) alerts.push_back(m.text);
        const std::regex counted(R"(^(\d+) worktrees are merged into main with nothing else in them)");
        std::smatch said;
        const auto alert = std::find_if(alerts.begin(), alerts.end(),
                                        [&](const std::string& a) { return std::regex_search(a, said, counted); });
        const bool alerted = alert != alerts.end();
        EXPECT_EQ(alerted, c.merged == Mode::alert && c.removable >= 3) << testing::PrintToString(alerts);
        if (alerted) {
            std::regex_search(*alert, said, counted);
            EXPECT_EQ(std::stoi(said[1]), c.removable);
        }

        // Each row: a worktree the page would remove is the one the helper counts in its alert
        // (or removes on its own); every other is kept on the page with why, and the helper
        // neither counts nor removes it.
        for (const auto& w : report.worktrees) {
            SCOPED_TRACE(w.name());
            const bool pageRemoves = has(rows, w.name() + ": would be removed");
            const bool helperCounts =
                c.merged == Mode::alert
                    ? alerted && state.told.count("remove:" + w.path) > 0
                    : decision.removeWorktrees &&
                          std::any_of(decision.removeWorktrees->begin(), decision.removeWorktrees->end(),
                                      [&](const Worktree& r) { return r.path == w.path; });
            const bool goes = w.name().starts_with("clean") || w.name() == "cleared";
            EXPECT_EQ(pageRemoves, goes) << testing::PrintToString(rows);
            if (c.merged == Mode::auto_ || c.removable >= 3) {
                EXPECT_EQ(helperCounts, goes);
            }
            if (!goes) {
                EXPECT_FALSE(helperCounts);
            }
        }
        EXPECT_TRUE(has(rows, "just-made: kept: made 10 min ago")) << testing::PrintToString(rows);
        EXPECT_TRUE(has(head, "new-file: 1 new file")) << testing::PrintToString(head);
        EXPECT_FALSE(has(head, "cleared:")) << "nothing keeps it: " << testing::PrintToString(head);
    }
}
