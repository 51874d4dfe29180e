#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/GitAnswers.hpp"
#include "foundation/Service.hpp"
#include "worktrees/Worktree.hpp"
#include "worktrees/WorktreeFacts.hpp"
#include "worktrees/WorktreeSafety.hpp"

// The inventory of the linked git worktrees that coding sessions work in: listing them from git,
// measuring them, looking at one again right before acting, and removing a finished one. Git runs
// through the one runner with its limit; nothing here keeps state but the name set and the last
// removals.
namespace tolvar {
struct OwnChanges;
}

namespace tolvar::Worktrees {

// Every git question of the inventory is bounded by this many seconds.
inline constexpr double gitSeconds = 60;

// ---- listing -----------------------------------------------------------------------------------

// Names of generated files and folders that never hold the user's data. Built once.
const std::set<std::string, std::less<>>& generatedNames();

// The distinct repositories (their common folder less "/.git") the folders belong to, ascending.
// With `answers`, git's answers kept from earlier runs are reused while their files stand still.
std::vector<std::string> repos(const std::vector<std::string>& folders, GitAnswers* answers = nullptr);

// Per worktree path, what git status said under which stamp (the size cache's part).
using FactsCache = std::map<std::string, WorktreeFacts>;

// The repository's linked worktrees in git's order, not yet measured. With a cache, a worktree
// whose head and latest git activity did not move is not asked about again; an answer git did
// not give is never cached.
std::vector<Worktree> list(const std::string& repo, FactsCache* cache, Date now, double gitLimit = gitSeconds,
                           GitAnswers* answers = nullptr);
std::vector<Worktree> list(const std::string& repo, Date now);

// The default branch's newest commits (at most 200,000), from the usual branch references.
std::set<std::string> mergedCommits(const std::string& repo, double gitLimit = gitSeconds);
// Those of `heads` among the default branch's newest commits, as mergedCommits says; with
// `answers`, a head already judged against the same branch tips is not asked about again.
std::set<std::string> mergedHeads(const std::string& repo, const std::vector<std::string>& heads, double gitLimit,
                                  GitAnswers* answers);
// The worktree's own git folder, from the "gitdir: " line of its ".git" file (a relative one
// read against the worktree folder); none when ".git" is no such file.
std::optional<std::string> gitDir(const std::string& worktree);
// The latest time git (index, HEAD, its log) or the worktree folder changed.
// With `own`, the worktree folder's time is the one people left: a folder Tolvar's own clearing
// changed last still counts from before it.
std::optional<Date> lastGitChange(const std::string& worktree, const OwnChanges* own = nullptr);
// When the worktree was made: the folder's birth time, else its git folder's (the file git
// writes once when it adds the worktree, where the file system keeps no birth time).
std::optional<Date> createdDate(const std::string& worktree);
// What git ignores in the worktree that may hold data; none when git did not answer.
std::optional<std::vector<std::string>> ignoredData(const std::string& worktree, double gitLimit = gitSeconds);

// ---- measuring ---------------------------------------------------------------------------------

// One folder something works in: a process's current folder or a folder open in an editor.
struct Use {
    std::string folder;
    std::string name;     // the program's or known tool's name, or the editor's
    bool editor = false;  // an editor has the folder open
    bool known = false;   // one of the known developer tools
    bool operator==(const Use&) const = default;
};

// The current folders of all processes (named by the known tool each was recognised as, else its
// program), then the folders open in editors.
std::vector<Use> currentUses();

// (allocated GB, private GB) of a folder, leaving out entries with the given names: the size
// cache's answer, which the caller owns.
using FolderSizes = std::function<std::pair<double, double>(const std::string& folder,
                                                            const std::vector<std::string>& ignoring, Date now)>;

// The worktrees in the same order, each with its build folders, sizes, last build and users.
std::vector<Worktree> measure(const std::vector<Worktree>& worktrees, const FolderSizes& sizes,
                              const std::vector<Use>& running, Date now, GitAnswers* answers = nullptr);
Worktree measureOne(const Worktree& worktree, const std::vector<Use>& running, const FolderSizes& sizes, Date now,
                    GitAnswers* answers = nullptr);

// The worktree listed again from git, with who uses it and its last build looked at afresh and
// its sizes copied; none when git no longer lists it.
std::optional<Worktree> fresh(const Worktree& worktree, Date now);

// The newest modification time of the folders and their first 2,000 entries each.
std::optional<Date> lastBuilt(const std::vector<std::string>& folders);

// ---- removing ----------------------------------------------------------------------------------

// Looks again and removes the worktree when it still qualifies and nothing uses it; the reason
// it was not removed otherwise. `movingData` lets the files git ignores go to the Trash first.
std::optional<std::string> removeWhy(const Worktree& worktree, Date now, const std::vector<Service>& services,
                                     bool movingData, const WorktreeSafety::Tools& tools);
// removeWhy with no services, never moving data.
bool remove(const Worktree& worktree, Date now, const WorktreeSafety::Tools& tools);
// What the last removal of the path did, once; the record is dropped.
std::optional<WorktreeSafety::Removal> takeRemoval(const std::string& path);
// "in use: " and who uses the worktree's folder; the live processes when none are given.
std::optional<std::string> safetyStop(const Worktree& worktree, const std::vector<Service>& services,
                                      const std::optional<std::vector<WorktreeSafety::Process>>& processes);
// Clears the worktree's new build folders and junk once each still is what it was; the reason
// it stopped otherwise.
std::optional<std::string> clearNewOutput(const Worktree& fresh);

}  // namespace tolvar::Worktrees
