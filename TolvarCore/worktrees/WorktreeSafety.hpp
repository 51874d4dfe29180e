#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Date.hpp"
#include "foundation/Service.hpp"
#include "platform/ChangedSince.hpp"

namespace tolvar {
class Trash;
}

// What is checked and done when a finished git worktree is removed: which files git ignores are
// rebuildable and which are the user's data, who still uses the folder, and the removal itself,
// which puts the data in the Trash (with a ledger row) before anything is deleted, deletes the
// rest through the one safe remover and keeps the command that brings the worktree back.
namespace tolvar::WorktreeSafety {

// A path relative to the worktree (a folder ends in "/") and what it takes, in bytes.
struct Kept {
    std::string path;
    std::int64_t bytes = 0;
    bool operator==(const Kept&) const = default;
};

// What one removal did.
struct Removal {
    std::optional<std::string> dataFolder;  // where the worktree's data lies in the Trash
    std::vector<Kept> movedData;            // largest first
    std::vector<Kept> clearedBuilds;        // largest first
    std::string branch;
    std::optional<std::string> head;
    std::optional<std::string> remote;  // the URL of "origin"
    bool operator==(const Removal&) const = default;
};

// One running process as the in-use check sees it.
struct Process {
    pid_t pid = 0;
    std::optional<std::string> cwd;
    std::optional<std::string> executable;
    std::vector<std::string> files;
    std::vector<std::string> mapped;  // files mapped into its memory, when they were looked at
    bool operator==(const Process&) const = default;
};

// What a removal acts through: the Trash that takes the user's data, and how a folder is measured.
struct Tools {
    Trash* trash = nullptr;
    ProjectBuilds::MeasureFolder measure;
    // Tests: called as a removal reaches each of its steps ("checked", "setAside", "lookedAgain",
    // "movingData", "trashing", "deleting", "deleted", "told"), with the folder the worktree is in
    // by then.
    std::function<void(std::string_view step, const std::string& folder)> atStep{};

    void reached(std::string_view step, const std::string& folder) const {
        if (atStep) atStep(step, folder);
    }
};

const std::set<std::string, std::less<>>& junkNames();

// What git ignores in the folder, a folder and entries inside it never both; none when git did
// not answer.
std::optional<std::vector<std::string>> ignored(const std::string& folder);
// The entries less every folder entry ("x/") that another entry lies in, in their order.
std::vector<std::string> withoutEnclosingFolders(const std::vector<std::string>& entries);
bool isBuildOutput(const std::string& entry, const std::string& worktree);
// Whether the entry is or holds a release build (an app package, Android's outputs), which is the
// user's data whatever folder it lies in. Package folders fetched again by their tools
// ("node_modules") are not looked into.
bool holdsRelease(const std::string& entry, const std::string& worktree);
bool isJunk(const std::string& entry);
// Rebuildable: build output, junk, or inside a generated folder.
bool isCache(const std::string& entry, const std::string& worktree);
// The entries that are not rebuildable, sized, largest first; none when they had to be asked
// for and git did not answer.
std::optional<std::vector<Kept>> data(const std::string& worktree,
                                      const std::optional<std::vector<std::string>>& ignored,
                                      const ProjectBuilds::MeasureFolder& measure);
// "a (12 KB), b (3 bytes) and 2 more".
std::string words(const std::vector<Kept>& items, int limit);
// A byte count in decimal units as the file manager writes it ("Zero KB", "1 byte", "12 KB",
// "1.5 MB", "2.35 GB").
std::string byteCountText(std::int64_t bytes);

// Where the worktree's data waits before it goes to the Trash: beside it, "<name> – files git
// ignored", shortened with a digest of the name where the Trash's names for it would pass the
// file system's limit.
std::string holderFolder(const std::string& worktree);
// Where the worktree is set aside while it goes: beside it, on the same file system, under a
// hidden name of Tolvar's made from a digest of its name.
std::string asideFolder(const std::string& worktree);
// The words of the Trash ledger's row for the worktree's data.
std::string dataWhat(const std::string& worktree);
// Where a path lies with the links of the folder above its folder resolved: the same text for a
// ".git" whether or not its folder is where it was named.
std::optional<std::string> placeOf(const std::string& path);
// Why the folder is not (or no longer) the worktree that was judged, or none when it is: no link
// in its path, its ".git" file points to the repository's worktree entry, that entry names the
// folder's ".git" back, the entry's HEAD is `head`, git takes the folder as its top level, and no
// submodule keeps its commits in the worktree's git folder. `record` gets the entry's path.
// `judged` is the worktree's own path when the folder looked at is where it was set aside.
std::optional<std::string> notTheWorktree(const std::string& worktree, const std::string& repo,
                                          const std::optional<std::string>& head, std::string* record = nullptr,
                                          const std::string& judged = {});

// Removes the worktree; false with the reason, which people read, when it was refused. The folder
// is set aside first (renamed beside itself) and anything in it changed at or after `lookedAt`
// (the time of the last look; none: now) puts it back and keeps it. Everything that would stop
// the removal is looked at before anything moves; repositories of their own (a ".git", or a bare
// one) and release builds inside ignored folders count as data; ".git" goes last; only the
// worktree's own record in the repository goes with it. Each step is written down first in the
// worktree's `RemovalJournal`, which stays until the removal was told.
bool remove(const std::string& worktree, const std::string& repo, const std::string& branch,
            const std::optional<std::string>& head, bool movingData,
            const std::optional<std::vector<std::string>>& ignored, Date now, const Tools& tools, Removal* done,
            std::string* why, std::optional<FileTime> lookedAt = std::nullopt);

// The shell command that brings the worktree back.
std::string recreate(const std::string& worktree, const std::string& repo, const std::string& branch,
                     const std::optional<std::string>& head);

// ---- who uses a folder -------------------------------------------------------------------------

// The user's own running processes with their folders, executables and open files, and with
// `mapped`, the files each has mapped into its memory too.
std::vector<Process> processes(bool mapped = false);
// Per service, its name and the paths it runs from (folder, then the command's absolute words).
std::vector<std::pair<std::string, std::vector<std::string>>> servicePaths(const std::vector<Service>& services);
// Who uses the folder, in words; none when nobody does. The helper's own process never counts.
std::optional<std::string> usedBy(const std::string& folder, const std::vector<Process>& processes,
                                  const std::vector<std::pair<std::string, std::vector<std::string>>>& services);
// The path with its existing leading part resolved and the rest added back.
std::string canonicalPath(const std::string& path);
bool isInside(const std::optional<std::string>& path, const std::string& root);

}  // namespace tolvar::WorktreeSafety
