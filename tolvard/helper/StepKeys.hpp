#pragma once

// The keys of the helper's timed steps: due keys for `Helper::isDue` and timing keys for
// `Helper::runStep` (the indented ones are the reading round's parts, as the profile line shows them).
namespace tolvar::steps {

inline constexpr const char* sample = "sample";
inline constexpr const char* save = "save";
inline constexpr const char* archive = "archive";
inline constexpr const char* sessions = "sessions";
inline constexpr const char* profile = "profile";
inline constexpr const char* changes = "changes";
inline constexpr const char* stats = "  stats";
inline constexpr const char* scan = "  scan";
inline constexpr const char* tools = "  tools";
inline constexpr const char* health = "health";
inline constexpr const char* devices = "devices";
inline constexpr const char* docker = "docker";
inline constexpr const char* hangs = "hangs";
inline constexpr const char* stale = "stale";
inline constexpr const char* bigai = "bigai";
inline constexpr const char* freeze = "  freeze";
inline constexpr const char* cleanup = "  cleanup";
inline constexpr const char* staleCost = "  stale";
inline constexpr const char* freeChoices = "  free choices";
inline constexpr const char* bigaiCost = "  bigai";
inline constexpr const char* disk = "  disk";
// Steps that run bare, outside the profile: their keys only name them for `Helper::step`.
inline constexpr const char* pendingStops = "pending stops";
inline constexpr const char* lowDisk = "low disk";

}  // namespace tolvar::steps
