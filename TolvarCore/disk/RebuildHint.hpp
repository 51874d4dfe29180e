#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"

// Which command brings cleared packages and build output back: the project's own tool, told by the
// lock file it keeps, so that a person is never sent to a package manager the project doesn't use.
namespace tolvar::RebuildHint {

// The command for a project folder, by the first lock file found in it; none when no file says.
std::optional<std::string> command(const std::string& folder);

// The distinct commands for these build folders, in the order first found. Each build is asked of
// the folder holding it, then of its project folder, then of `top` (a worktree's own folder).
std::vector<std::string> commands(const std::vector<BuildFolder>& builds, const std::string& top);

// The commands for a sentence, each in backticks, joined by " or "; empty when there are none.
std::string words(const std::vector<std::string>& commands);

}  // namespace tolvar::RebuildHint
