/*
 * Sorts finished worktrees into lists to clear, suggest, remove or keep waiting, from the
 * settings, their memory cards and the keep rules, with a reason for each one listed as waiting.
 * The plan is made in two passes over the same list, one for builds and one for whole worktrees;
 * they share the looked-up cards and hold reasons, and one worktree can end up in a list of each
 * pass. A job later asks again about a single worktree, as git lists it then, before acting on it.
 */
#include "disk/TidyPlan.hpp"

#include <map>

#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

// Builds under 0.01 GB are not worth a job: a finished worktree with 0.004 GB is neither cleared,
// suggested nor held.
bool clearable(const Worktree& w, Date now) { return w.finished(now) && w.buildsGB() >= 0.01; }

// Without a card the day's window applies. Work 7200 seconds old lies inside that one (86400) but
// outside the archived one (3600).
double windowFor(const std::optional<TidyPlan::Card>& card) {
    return card && card->allAppSessionsArchived ? TidyPlan::archivedHoldWindow : TidyPlan::holdWindow;
}

// An unset liveReason counts as no live work; calling an empty std::function would throw.
std::optional<std::string> liveReasonOf(const TidyPlan::Card& card, Date now, double appHours, const KeepRules& rules) {
    return card.liveReason ? card.liveReason(now, appHours, rules) : std::nullopt;
}

// Must give words even when keptBecause lists nothing, since front() on an empty vector is
// undefined.
std::string firstKeepReason(const Worktree& w, Date now) {
    auto reasons = w.keptBecause(now);
    return reasons.empty() ? std::string("it changed") : reasons.front();
}

}  // namespace

TidyPlan TidyPlan::make(const std::vector<Worktree>& worktrees, const Config::Tidy& config,
                        const std::optional<Cards>& cards, Date now, const KeepRules& rules,
                        const Worktree::FilesChanged& filesChanged) {
    using Mode = Config::TidyMode;
    TidyPlan plan;
    // Worked out at most once per worktree: looking for changed files is the costly part.
    std::map<std::string, std::optional<std::string>> holds;
    std::map<std::string, std::optional<Card>> cardsByPath;
    // Absence is stored too, so a path without a card is looked up only once. The returned
    // reference stays valid while other paths are added, because std::map does not move its
    // elements.
    auto cardFor = [&](const Worktree& w) -> const std::optional<Card>& {
        auto it = cardsByPath.find(w.path);
        if (it == cardsByPath.end())
            it = cardsByPath.emplace(w.path, cards && *cards ? (*cards)(w.path) : std::nullopt).first;
        return it->second;
    };
    auto holdOf = [&](const Worktree& w) -> const std::optional<std::string>& {
        auto it = holds.find(w.path);
        if (it == holds.end()) it = holds.emplace(w.path, w.holdReason(now, windowFor(cardFor(w)), filesChanged)).first;
        return it->second;
    };

    for (const Worktree& w : worktrees) {
        if (!clearable(w, now)) continue;
        if (config.worktreeBuilds == Mode::alert) {
            plan.suggestClear.push_back(w);
        } else if (config.worktreeBuilds == Mode::auto_) {
            if (const auto& hold = holdOf(w))
                plan.held.push_back(Kept{w, *hold});
            else
                plan.clear.push_back(w);
        }
    }

    // Any setting but auto_ and off goes on to suggest; worktrees that wait are then in no list.
    if (config.mergedWorktrees == Mode::off) return plan;
    for (const Worktree& w : worktrees) {
        if (!w.removable(now)) continue;
        // One verdict whatever the setting: a worktree that waits is never suggested for removal
        // while the disk page keeps it.
        auto why = removalWait(w, cardFor(w), now, rules, config.appSessionHours, [&] { return holdOf(w); });
        if (!why)
            (config.mergedWorktrees == Mode::auto_ ? plan.remove : plan.suggestRemove).push_back(w);
        else if (config.mergedWorktrees == Mode::auto_)
            plan.kept.push_back(Kept{w, *why});
    }
    return plan;
}

std::optional<std::string> TidyPlan::removalWait(const Worktree& w, const std::optional<Card>& card, Date now,
                                                 const KeepRules& rules, double appHours,
                                                 const std::function<std::optional<std::string>()>& hold) {
    // A card without a head does not match a worktree that has one. A worktree without a head
    // accepts whatever card it has.
    if (!card || (w.head && card->head != w.head)) return "no memory card saved yet";
    if (auto why = rules.keptByYou(lastComponent(w.path), now)) return why;
    if (auto why = liveReasonOf(*card, now, appHours, rules)) return why;
    // Asked last, because the hold reason may need the costly search for changed files.
    return hold ? hold() : std::nullopt;
}

std::optional<std::string> TidyPlan::recheck(const std::optional<Worktree>& worktree, bool removing,
                                             const std::optional<Card>& card, double appHours, Date now,
                                             const KeepRules& rules, const Worktree::FilesChanged& filesChanged) {
    if (!worktree) return "git no longer lists it";
    const Worktree& w = *worktree;
    // Keep rules and live work stop only a removal; clearing needs just a finished worktree. A
    // missing card is no reason here: the removal job checks that itself.
    if (removing) {
        if (!w.removable(now)) return firstKeepReason(w, now);
        if (auto why = rules.keptByYou(lastComponent(w.path), now)) return why;
        if (card)
            if (auto why = liveReasonOf(*card, now, appHours, rules)) return why;
    } else if (!w.finished(now)) {
        return firstKeepReason(w, now);
    }
    return w.holdReason(now, windowFor(card), filesChanged);
}

}  // namespace tolvar
