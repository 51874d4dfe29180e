#pragma once
#include <optional>
#include <string>
#include <vector>

#include "disk/DiskHistory.hpp"
#include "disk/DiskReport.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// What the user reads about the disk, made from a report; every function is pure.

// The places that grew by at least 1 GB since a snapshot between an hour and `within` seconds
// old, largest first, with what explains it. Candidates are the report's spots, then `groups`:
// the report's folder groups (its stored list, or the groups worked out from its worktrees).
std::vector<DiskReport::Growth> diskGrowth(const DiskReport& report, const std::vector<DiskReport::Group>& groups,
                                           const std::vector<DiskHistory::Entry>& history, double within, Date now);

// What fills the disk (the drill's sentence, else recent growth) and old iPhone support files;
// empty when there is nothing to say. Begins with a space, to follow the caller's sentence.
std::string diskCauseText(const std::optional<DiskReport>& report, Date now);

// When the disk will be full and what can be freed; nothing unless it is full within a week.
std::optional<std::string> diskForecastText(const DiskReport& report, double freeGB, Date now);

// Why merged worktrees are kept only for a new launch file; `names` are their folder names.
std::string launchFileText(const std::vector<std::string>& names);

}  // namespace tolvar
