#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/ProjectBuilds.hpp"
#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"
#include "disk/TidyPlan.hpp"

// Clearing the installed packages and build output of finished worktrees: asked by the user, or
// on its own after a round when the settings allow it. Each worktree is looked at afresh right
// before its folders go; an automatic job also asks its memory card whether work resumed.
namespace tolvar::BuildClearing {

// What the work hands to its completion.
struct Done {
    std::vector<DiskJobs::Left> left;  // worktrees left whole, and why
    std::vector<Worktree> cleared;     // in list order
    // For each cleared worktree, in the same order, the folders that went (paths inside it).
    std::vector<std::vector<std::string>> clearedFolders{};
    // Folders (and mount points inside them) kept in the worktrees looked into, named by the
    // worktree's folder name and their path inside it, and why.
    std::vector<DiskJobs::Left> kept{};
    bool byUser = false;
    double totalGB = 0;
    std::optional<double> rise;
    std::vector<std::string> rebuild;  // the commands that bring the cleared folders back, by their lock files
};

// Brain queue. The worktrees to clear (the given list, else the report's finished ones), with
// `working` set; none while a job is under way or when there is nothing to clear.
std::optional<std::vector<Worktree>> start(DiskJobs::State& state, const std::optional<std::vector<Worktree>>& list,
                                           const std::optional<DiskReport>& report, Date now);

struct Tools {
    DiskJobs::Tools disk;
    // The worktree as git lists it now; none when it no longer does.
    std::function<std::optional<Worktree>(const Worktree&, Date now)> fresh;
    // The memory card of a worktree's path (automatic jobs only); none without one.
    TidyPlan::Cards card;
    // Config.Tidy.appSessionHours, read afresh.
    std::function<double()> appHours;
    // Deletes the build folders that still prove to be build output.
    std::function<ProjectBuilds::Cleared(const std::vector<BuildFolder>&)> clear;
    // The worktree's build folders as they are now: those of the look, and any found since.
    std::function<std::vector<BuildFolder>(const Worktree&)> builds;
    // What is left after the clearing that git ignores and takes space, with why it stayed;
    // `named` are the paths already told (kept with their own reason).
    std::function<std::vector<DiskJobs::Left>(const Worktree&, const std::vector<std::string>& named)> leftover;
    // Records the folders whose time Tolvar's own deletes moved, so that they don't read as changed.
    std::function<void(const std::vector<std::pair<FolderStamp, FolderStamp>>&, Date now)> noteOwn;

    // Worktrees::fresh, the configuration file, ProjectBuilds::clear; `card` is the caller's.
    static Tools live(TidyPlan::Cards card);
};

// Disk queue.
Done run(const std::vector<Worktree>& list, bool byUser, const Tools& tools);

// Brain queue: clears `working`, takes up waiting removals (dropped while automatic actions are
// `paused`), words the result (what was cleared, counted and named; each worktree and folder kept,
// with why) and updates the report.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report, bool paused);

}  // namespace tolvar::BuildClearing
