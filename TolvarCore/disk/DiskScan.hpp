#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk/DiskReport.hpp"
#include "disk/SizeCache.hpp"
#include "foundation/Date.hpp"
#include "foundation/GitAnswers.hpp"

// One whole look at where the disk's space is held: the known folders and the worktrees of the
// repositories coding agents worked in, measured through the size cache the caller owns (and
// loads and saves). Runs on the caller's thread; nothing fails as a whole.
namespace tolvar::DiskScan {

// A new report at `now` with spots, worktrees and `seconds` filled. Without session folders the
// sessions are listed here; a given list is used as it is, also when empty. The cache is read,
// updated and rid of entries whose folder is gone. With `answers` (the caller's too), git's
// answers from earlier looks are reused while the files they rest on stand still.
DiskReport run(SizeCache& cache, const std::optional<std::vector<std::string>>& sessionFolders, Date now,
               GitAnswers* answers = nullptr);

// The GB of every spot (by its table path) and every worktree group (by its folder); a group
// wins over a spot of the same path.
std::map<std::string, double> sizes(const DiskReport& report);

}  // namespace tolvar::DiskScan
