#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "disk/DiskReport.hpp"
#include "disk/TidyPlan.hpp"
#include "foundation/Date.hpp"
#include "foundation/GitAnswers.hpp"
#include "sessions/AgentTrace.hpp"
#include "sessions/AgentTraceIndex.hpp"

namespace tolvar {

struct ToolOutput;

// The memory-card part of `tolvar disk`: brings the cards up to date in memory only (never
// saved, GitHub never asked), prints their lines and lends the plan what it needs of them.
struct DiskCardsPart {
    // The lines of the memory cards and of the other work, given the look, the traces of the
    // merged worktrees' folders (already read) and now.
    std::function<std::vector<std::string>(const DiskReport& report, const std::vector<AgentTrace>& traces, Date now)>
        lines;
    // The cards as brought up to date by `lines`, for the plan.
    std::function<std::optional<TidyPlan::Cards>()> cards;
    // When a file in a folder changed lately.
    Worktree::FilesChanged recentFileChange;
    // With TOLVAR_PROFILE: a later round on the same cards (the traces of the merged worktrees'
    // folders read again through the same index), timed; its PROFILE line.
    std::function<std::vector<std::string>(const DiskReport& report, AgentTraceIndex& traceIndex,
                                           const std::vector<std::string>& merged, Date now)>
        profile;
};

// `tolvar disk`: a whole look at the disk in this process, where space goes and what automatic
// tidying would do. Writes only the size cache; changes nothing else.
void showDisk(const ToolOutput& io);
// With `answers`, git's answers from earlier runs are reused and new ones kept in it (the caller
// loads and saves it).
void showDisk(const ToolOutput& io, const DiskCardsPart& cards, GitAnswers* answers = nullptr);

// The build folders by project, each project's in list order; projects in ascending order.
std::map<std::string, std::vector<BuildFolder>> groupBuildsByProject(const std::vector<BuildFolder>& folders);
// The traces by tool; tools in ascending order.
std::map<std::string, std::vector<AgentTrace>> groupByTool(const std::vector<AgentTrace>& traces);

// The lines about the look itself: the free figures, the timing, the spots and the worktrees,
// the finished and removable totals and the kept worktrees ("Really free" ... "kept" lines).
std::vector<std::string> diskHeaderLines(const DiskReport& report, int walks, std::optional<double> realFree,
                                         std::optional<double> importantFree);
// "Could be removed whole" counts the worktrees the plan (made with both tidy-ups automatic) removes.
std::vector<std::string> diskWorktreeLines(const DiskReport& report, const TidyPlan& plan, Date now);
// The two plan sections under the configured tidy settings; a worktree merged with nothing else in
// it that is not removable now is listed as kept, with why.
std::vector<std::string> diskPlanLines(const TidyPlan& plan, const Config::Tidy& tidy,
                                       const std::vector<Worktree>& worktrees, Date now);

}  // namespace tolvar
