#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/IdleFlutter.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Date.hpp"

// Next.js builds of a project that none of its running servers uses, and the one cleaner of every
// folder marked spare (idle-worktree Flutter output, spare Next.js builds, old Flutter caches).
namespace tolvar::SpareBuilds {

inline constexpr std::string_view kind = "spare Next.js build";

struct Found {
    std::string path;  // links resolved
    Date modified;
    bool complete = false;  // holds "BUILD_ID"
    bool operator==(const Found&) const = default;
};

struct Server {
    std::string project;  // its working folder, links resolved
    std::string serves;   // the build folder it serves
    std::vector<std::string> open;
    bool launcher = false;  // the command that starts a server, not the server itself
    bool operator==(const Server&) const = default;
};

// The Next.js build folders directly in a Next.js project, in listing order.
std::vector<Found> folders(const std::string& project, Date now);
std::optional<Found> found(const std::string& entry, Date now);
// Every Next.js server (and launcher) running now, in process-list order.
std::vector<Server> servers();
// The builds nobody serves or reads, leaving the newest complete one, a day old at least, by path.
std::vector<Found> spare(const std::vector<Found>& found, const std::vector<Server>& servers, Date now);

std::vector<BuildFolder> measureNext(Date now, const ProjectBuilds::MeasureFolder& sizeOf);
// The spare Next.js builds and the old Flutter caches of the sessions' folders, largest first.
// Without a list, the folders of every coding session found in the standard places.
std::vector<BuildFolder> measure(const std::optional<std::vector<std::string>>& sessionFolders, Date now,
                                 const ProjectBuilds::MeasureFolder& sizeOf);

// Deletes each folder that is still found spare right now; the idle-worktree ones go to
// IdleFlutter with `stillIdle`. Freed gigabytes are those measured just before the deletion.
ProjectBuilds::Cleared clear(const std::vector<BuildFolder>& folders, Date now,
                             const ProjectBuilds::MeasureFolder& sizeOf, const IdleFlutter::StillIdle& stillIdle);

}  // namespace tolvar::SpareBuilds
