#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"

// Clearing the Flutter build output of idle worktrees. It only ever runs on its own, started by
// the advice after a round, and is told as an event and a notice.
namespace tolvar::IdleFlutterClearing {

struct Done {
    double freedGB = 0;
    std::vector<std::string> cleared;  // project names
    std::optional<double> rise;
    double quietHours = 0;
};

struct Tools {
    DiskJobs::Tools disk;
    // Deletes the folders of the projects still idle; what it freed and the projects cleared.
    std::function<ProjectBuilds::Cleared(const std::vector<BuildFolder>&, double quietHours, Date now,
                                         std::vector<std::string>* cleared)>
        clear;

    // IdleFlutter::clear, each project's worktree (one of `trees`) looked at afresh and still idle.
    static Tools live(std::vector<Worktree> trees);
};

// Disk queue.
Done run(const std::vector<BuildFolder>& folders, double quietHours, const Tools& tools);

// Brain queue: clears `working`, words what went, and drops the cleared entries from the report.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report);

}  // namespace tolvar::IdleFlutterClearing
