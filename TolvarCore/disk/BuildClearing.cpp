#include "disk/BuildClearing.hpp"

#include <algorithm>
#include <utility>

#include "disk/FolderSize.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "worktrees/WorkCards.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::BuildClearing {

std::optional<std::vector<Worktree>> start(DiskJobs::State& state, const std::optional<std::vector<Worktree>>& list,
                                           const std::optional<DiskReport>& report, Date now) {
    if (state.working) return std::nullopt;
    std::vector<Worktree> trees = list ? *list : report ? report->finished(now) : std::vector<Worktree>{};
    if (trees.empty()) return std::nullopt;
    state.working = true;
    return trees;
}

Tools Tools::live(TidyPlan::Cards card) {
    return Tools{
        DiskJobs::Tools::live(),
        [](const Worktree& w, Date now) { return Worktrees::fresh(w, now); },
        std::move(card),
        [] { return Config::load(Paths::config()).config.tidy.appSessionHours; },
        [](const std::vector<BuildFolder>& builds) { return ProjectBuilds::clear(builds, {}); },
    };
}

Done run(const std::vector<Worktree>& list, bool byUser, const Tools& tools) {
    Done done;
    done.byUser = byUser;
    const auto before = tools.disk.freeBefore();
    for (const auto& tree : list) {
        const Date now = tools.disk.now();
        const auto fresh = tools.fresh(tree, now);
        if (!fresh || !fresh->finished(now)) continue;
        if (!byUser) {
            const auto card = tools.card ? tools.card(tree.path) : std::nullopt;
            const double hours = tools.appHours ? tools.appHours() : Config{}.tidy.appSessionHours;
            if (auto why = TidyPlan::recheck(fresh, false, card, hours, now, KeepRules::plain, {})) {
                done.left.push_back({tree.name(), *why});
                continue;
            }
        }
        const auto cleared = tools.clear(tree.builds);
        if (cleared.freedGB > 0) {
            done.totalGB += cleared.freedGB;
            done.cleared.push_back(tree);
        }
    }
    if (!done.cleared.empty()) done.rise = tools.disk.rise(before);
    return done;
}

DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report, bool paused) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    state.working = false;
    if (!done.left.empty()) {
        filed.said.push_back(
            Message::event("Left packages and build output in place: " + DiskJobs::leftWords(done.left)));
    }
    // Waiting removals are looked at again now: none starts while automatic actions are paused.
    if (auto waiting = std::exchange(state.pendingRemove, {}); !paused) filed.removeNext = std::move(waiting);
    if (done.cleared.empty()) {
        if (done.byUser)
            filed.said.push_back(Message::event("Nothing was cleared: those worktrees changed or are in use"));
        return filed;
    }
    const std::size_t n = done.cleared.size();
    const std::string size = freedWords(done.totalGB, done.rise);
    std::vector<std::string> names;
    for (const auto& w : done.cleared) names.push_back(w.name());
    filed.said.push_back(Message::notice(
        "packages and build output in " + std::to_string(n) + " finished worktree" + DiskJobs::plural(n) + " (" + size +
            "): " + DiskJobs::shortList(names),
        std::string(done.byUser ? "cleared by you from Tolvar: their work is merged into main and nothing in them had "
                                  "changed"
                                : "cleared on its own: their work is merged into main, and nothing in them was made, "
                                  "built, installed or changed in the last day (an hour once their Claude app "
                                  "sessions are archived)") +
            "; `pnpm install` or a build brings them back. `git worktree lock <folder>` keeps Tolvar out of one"));
    filed.said.push_back(Message::told(
        done.byUser, "Cleared packages and build output from " + std::to_string(n) + " finished worktree" +
                         DiskJobs::plural(n) + " (work merged into main, nothing changed): " + size +
                         ". Code, branches and conversations are untouched; `pnpm install` brings packages back if a "
                         "worktree is used again."));
    if (report) {
        for (auto& w : report->worktrees)
            if (std::any_of(done.cleared.begin(), done.cleared.end(),
                            [&](const Worktree& c) { return c.path == w.path; }))
                w.builds.clear();
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::BuildClearing
