#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/TidySoon.hpp"
#include "cleanup/TolvarTrash.hpp"
#include "disk/CheckpointFolder.hpp"
#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"
#include "disk/TidyPlan.hpp"
#include "foundation/Config.hpp"

namespace tolvar {
class Trash;
}

// What the helper says and does on its own after a look at the disk: each advice once
// per run, what automatic tidying held back, which automatic jobs start (never while paused),
// the disk-full forecast at most twice a day, and the words for the Trash housekeeping.
namespace tolvar::DiskAdvice {

// What a round hands to the advice.
struct Round {
    const DiskReport& report;
    const TidyPlan& plan;
    const Config& config;
    double freeGB = 0;                  // the round's free figure
    std::optional<double> freeAtRound;  // the real free figure the round started with
    bool paused = false;                // automatic actions are paused
    Date now;
};

// The heads-up gate: of the items, the ids that may go ahead now (new ones are announced and held).
using Gate = std::function<std::set<std::string>(const std::vector<TidySoon::Item>&)>;
// "Frees about 3.2 GB"-style words for what a group takes and frees (the status layer's).
using FreesText = std::function<std::string(double takes, double frees, bool measured)>;

// What the watcher does with the decision, in this order: tell `said`; queue a checkpoint
// clearing (not by the user) for each id; start each job that is set (its `working` is already
// set in the state).
struct Decision {
    DiskJobs::Messages said;
    std::vector<std::string> clearCheckpoints;
    std::optional<std::vector<Worktree>> clearBuilds;          // BuildClearing::run, not by the user
    std::optional<std::vector<BuildFolder>> clearIdleFlutter;  // IdleFlutterClearing::run
    double idleFlutterHours = 0;
    std::optional<std::vector<Worktree>> removeWorktrees;  // WorktreeRemoval::run, not by the user
};

// Brain queue, once per filed round.
Decision afterRound(const Round& round, DiskJobs::State& state, const Gate& gate, const FreesText& freesText);

// The checkpoint advice and automatic clearings alone (a step of afterRound).
void checkpoints(const std::vector<CheckpointFolder>& folders, std::optional<double> realFreeGB, const Config& config,
                 bool paused, DiskJobs::State& state, Decision& decision);

// The heads-up item of an automatic removal.
TidySoon::Item headsUp(const Worktree& tree, Date now);

// ---- the Trash housekeeping ----------------------------------------------------------------------

// How full the volume is, in percent; 0 when the capacity is unknown or not positive.
double usedPercent(std::optional<double> capacityGB, double realFreeGB);
// One housekeeping pass over the ledger; what is emptied goes through the Trash's own emptying.
TolvarTrash::Pass housekeep(Date now, double diskUsedPercent, Trash& trash);
// The alert before emptying, then the notice and event after it.
DiskJobs::Messages trashNotices(const std::vector<TolvarTrash::Item>& announce,
                                const std::vector<TolvarTrash::Item>& emptied, double diskUsedPercent);
// One event for each item the Trash could not empty whole, said the first time it failed: where
// it is and why. And one event for the emptyings a crash cut short: what was finished, and what
// stays in the Trash and why.
DiskJobs::Messages trashTroubleNotices(const std::vector<TolvarTrash::Item>& stuck,
                                       const TolvarTrash::CutShort& cutShort);
// "name (12 KB), other (3 MB) and 2 more".
std::string trashItemsText(const std::vector<TolvarTrash::Item>& items);

}  // namespace tolvar::DiskAdvice
