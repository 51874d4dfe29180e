#pragma once
#include <optional>
#include <string>
#include <vector>

#include "foundation/GitAnswers.hpp"

// Which files can change git's answer to a question, read as stamps that cost a status read each
// (modification time to the nanosecond, size, inode), so that a kept answer (GitAnswers) is
// reused only while none of them moved. Where the files cannot all be named (a configuration
// that includes other files, git's variables in the environment, a folder tree too large to
// stamp), the answer is none: git is asked.
namespace tolvar::GitStamps {

using Stamps = GitAnswers::Stamps;

// A repository's own git folder and the folder it shares with its other worktrees.
struct Layout {
    std::string gitDir;
    std::string commonDir;
};

// From the folder's ".git" (a folder, or a file "gitdir: "), or the folder itself when it is a
// bare repository; none when it is neither.
std::optional<Layout> layout(const std::string& folder);

// The stamp mark of one path: "-" when nothing is there; otherwise its kind, modification time,
// size and inode. Links are followed.
std::string markOf(const std::string& path);
// When the file of a mark last changed, in seconds since 1970; none for "-".
std::optional<double> changedAt(const std::string& mark);

// Adds the stamp of each path.
void add(Stamps& stamps, const std::vector<std::string>& paths);

// What every answer in the repository rests on: the git program, the configuration files (the
// system's, the user's, the repository's and the worktree's), the user's ignore and attribute
// files and the repository's. None when git's variables are set in the environment or a
// configuration file includes another.
std::optional<Stamps> base(const Layout& layout);

// The references as files (a symbolic one followed to its target), packed-refs and the reftable
// list. False when a reference's path is a folder.
bool addRefs(Stamps& stamps, const Layout& layout, const std::vector<std::string>& names);
// What makes the same commits read differently: shallow, grafts, replacements.
void addHistory(Stamps& stamps, const Layout& layout);
// Every folder below `folder` (its modification time, size and inode) and every ".gitignore" in
// them, folded into one stamp; false when it holds more than `maxFolders` folders.
bool addTree(Stamps& stamps, const std::string& folder, std::size_t maxFolders);

// The question "rev-parse --git-common-dir" in `folder`: the ".git" entries from the folder up
// to the one found, and what that one points to.
std::optional<Stamps> discovery(const std::string& folder);
// The question "worktree list" in the repository: its head, its worktree entries and what they
// point to.
std::optional<Stamps> worktreeList(const std::string& repo);
// The question "which of these paths does git ignore" in the worktree `root`: its index, its
// ignore files from the root down to each path's folder, the repository's exclude file.
std::optional<Stamps> ignoreRules(const std::string& root, const std::vector<std::string>& relatives);

}  // namespace tolvar::GitStamps
