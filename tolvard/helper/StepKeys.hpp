#pragma once

// The keys of the helper's timed steps: due keys for `Helper::isDue` and timing keys for
// `Helper::runStep` (the indented ones are the reading round's parts, as the profile line shows them).
namespace tolvar::steps {

inline constexpr const char* sample = "sample";
inline constexpr const char* save = "save";
inline constexpr const char* archive = "archive";
inline constexpr const char* sessions = "sessions";
// Looks at the coding sessions for Claude's own clean-up (until the disk watcher hands them over).
inline constexpr const char* sessionsSeen = "sessions seen";
inline constexpr const char* profile = "profile";
inline constexpr const char* changes = "changes";
inline constexpr const char* stats = "  stats";
inline constexpr const char* scan = "  scan";
inline constexpr const char* tools = "  tools";

}  // namespace tolvar::steps
