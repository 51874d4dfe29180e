#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/ChangedSince.hpp"

namespace tolvar {

// Every location in the helper's home folder. The home folder is fixed at first use:
// TOLVAR_HOME unchanged when set (even empty or relative), else the platform's
// application-support folder + "/Tolvar".
namespace Paths {

const std::string& home();
std::string config();
std::string status();
std::string watching();
std::string pausedUntil();
std::string tidySoon();
std::string activeDays();
std::string notices();
std::string commands();
std::string logs();
std::string events();
std::string metrics();
std::string serviceLog(std::string_view name);
std::string worktreeRemovals();  // the journals of worktree removals under way
std::string rules();             // the disk rule pack taken from updates
std::string connections(std::string_view owner, const std::string& homeFolder);

// Creates the home folder, "logs" and "commands" when missing, each with its missing parents.
// Only the folders it creates are made private (0700): an existing folder the user named (their
// home, ".") keeps its mode. Ignores every failure.
void ensure();

// Removes the temp files that interrupted atomic writes left in the folders the helper writes
// through: the home folder, "logs", "commands", "worktree-removals" and "rules"; only those last
// changed at or before `before` (the helper's start) when given. Only for the holder of the helper's
// lock, when no write of its own can be under way. How many were removed.
int clearInterruptedWrites(std::optional<FileTime> before = std::nullopt);

inline constexpr const char* label = "dev.tolvar.helper.agent";
inline constexpr const char* legacyLabel = "dev.tolvar.helper";

// The home folder as derived from an environment value and the user's home; pure.
std::string homeFor(const char* tolvarHome, std::string_view userHome, const char* xdgConfigHome);

// The user's own home folder ($HOME, else the password database); platform's userHome().
std::string userHome();
// A path as a person reads it: the user's home folder at its start written "~".
std::string tilde(const std::string& path);
// The platform's application-support folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string applicationSupport();

// Tests move the home folder between cases; nothing else calls this.
void overrideHomeForTesting(const std::string& folder);

}  // namespace Paths
}  // namespace tolvar
