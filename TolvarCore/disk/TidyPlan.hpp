#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/KeepRules.hpp"
#include "worktrees/Worktree.hpp"

namespace tolvar {

// What happens to finished worktrees after a look at the disk: whose packages and builds are
// cleared or only suggested, which merged worktrees are removed or only suggested, and which
// wait and why. Made by one pure function; checked again on a fresh look right before a job.
struct TidyPlan {
    struct Kept {
        Worktree tree;
        std::string why;
        bool operator==(const Kept&) const = default;
    };

    // What the plan needs of a worktree's memory card.
    struct Card {
        std::optional<std::string> head;      // the commit the card was saved at
        bool allAppSessionsArchived = false;  // it has app conversations and all are archived
        // Why the work in it still goes on, if it does (hours of app sessions, keep rules).
        std::function<std::optional<std::string>(Date now, double appHours, const KeepRules& rules)> liveReason;
    };
    // The card saved for a worktree's path, if there is one.
    using Cards = std::function<std::optional<Card>(const std::string& path)>;

    std::vector<Worktree> clear;
    std::vector<Worktree> suggestClear;
    // Removable worktrees with nothing that makes them wait (`removalWait`): removed on their own,
    // or only suggested. Those that wait are in neither: the page, the alert and the automatic
    // removal agree on each worktree.
    std::vector<Worktree> remove;
    std::vector<Worktree> suggestRemove;
    std::vector<Kept> held;  // clearing waits
    std::vector<Kept> kept;  // automatic removal waits

    bool operator==(const TidyPlan&) const = default;

    // Without cards (none available) every automatic removal waits for one.
    static TidyPlan make(const std::vector<Worktree>& worktrees, const Config::Tidy& config,
                         const std::optional<Cards>& cards, Date now, const KeepRules& rules,
                         const Worktree::FilesChanged& filesChanged);

    // The one verdict on a removable worktree: why it should wait before it goes (no current
    // memory card, kept by you, work still going on in it, made, built or changed lately), or
    // nothing when it could be removed whole now. `hold` gives its hold reason, worked out only
    // when asked.
    static std::optional<std::string> removalWait(const Worktree& worktree, const std::optional<Card>& card, Date now,
                                                  const KeepRules& rules, double appHours,
                                                  const std::function<std::optional<std::string>()>& hold);

    // Why a job should leave the worktree (as git lists it now; none when it no longer does)
    // alone, or nothing when it may go ahead.
    static std::optional<std::string> recheck(const std::optional<Worktree>& worktree, bool removing,
                                              const std::optional<Card>& card, double appHours, Date now,
                                              const KeepRules& rules, const Worktree::FilesChanged& filesChanged);

    // How long recent work holds a worktree back: a day, or an hour once all its app
    // conversations are archived.
    static constexpr double holdWindow = 86400;
    static constexpr double archivedHoldWindow = 3600;
};

}  // namespace tolvar
