#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Date.hpp"

// The Flutter output ("build", ".dart_tool") of git worktrees that have been quiet for a while.
// The worktree facts come from the worktree listing above this folder, as a plain view of them.
namespace tolvar::IdleFlutter {

inline constexpr std::string_view kind = "Flutter build output (idle worktree)";
inline constexpr std::array<std::string_view, 2> outputNames{"build", ".dart_tool"};
inline constexpr std::array<std::string_view, 6> editSkipNames{".git",         "Pods",   ".gradle",
                                                               "node_modules", ".build", "DerivedData"};

// What the idle test reads of a worktree.
struct Tree {
    std::string path;
    bool merged = false;
    int changed = 0;
    bool inUse = false;
    std::optional<std::string> locked;
    Date lastChange;
    std::optional<Date> lastBuilt;

    // The later of the last change and the last build.
    Date quietSince() const { return lastBuilt && *lastBuilt > lastChange ? *lastBuilt : lastChange; }
    bool operator==(const Tree&) const = default;
};

// The worktrees, in order, that hold a Flutter project and have been quiet for `quietHours`,
// leaving out finished ones (merged, clean, unused, unlocked, an hour quiet): removal takes those.
std::vector<Tree> idle(const std::vector<Tree>& trees, double quietHours, Date now,
                       const std::function<std::optional<Date>(const Tree&)>& edited);
// The newest change below the folder outside output and package folders; `now` past `limit` entries.
std::optional<Date> lastEdit(const std::string& path, long limit, Date now);
// The output folders of the Flutter projects at or one level below `root` that may be cleared:
// folders themselves, no "build" holding a release app, none that version control keeps.
std::vector<std::string> folders(const std::string& root);
// An app bundle, a store bundle or a release APK below the folder (or more than `limit` entries).
bool holdsReleaseApp(const std::string& path, long limit);
bool hasFlutterProject(const std::string& path);

// The output of the given worktrees, measured, spare, 0.05 GB and up, largest first.
std::vector<BuildFolder> measure(const std::vector<Tree>& trees, Date now, const ProjectBuilds::MeasureFolder& sizeOf);

// Whether a project is still an idle worktree, looked at afresh by the worktree listing.
using StillIdle = std::function<bool(const std::string& projectPath)>;
// Deletes, per project still idle, the folders that `folders` still offers; absent `stillIdle`
// clears nothing.
ProjectBuilds::Cleared clear(const std::vector<BuildFolder>& folders, const StillIdle& stillIdle,
                             std::vector<std::string>* clearedProjects = nullptr);

}  // namespace tolvar::IdleFlutter
