#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of git's porcelain output: the worktree list and the short status. Names git quotes
// (C style, between double quotes, with backslash escapes and octal bytes) are read back to the
// bytes they stand for, so a name with a blank, a quote or a line break is the name on disk.
namespace tolvar::GitPorcelain {

// A text git wrote between double quotes, read back; any other text as it is. A quoted text
// that does not end in its closing quote is taken as it is, quotes and all.
std::string unquoted(std::string_view text);

// One block of "worktree list --porcelain".
struct WorktreeBlock {
    std::string path;
    std::string head;
    std::string branch = "(detached)";  // every "refs/heads/" removed
    bool prunable = false;
    std::optional<std::string> locked;  // the reason; empty when locked without one
    bool operator==(const WorktreeBlock&) const = default;
};

// Every block in git's order, the main checkout first. `nulSeparated`: the output of "-z" (fields
// end in NUL, a block in two), whose values are the raw bytes; otherwise lines and blank lines,
// with the lock reason quoted when git had to.
std::vector<WorktreeBlock> worktreeBlocks(std::string_view output, bool nulSeparated);

// "status --porcelain": lines other than new entries count as changes; the new entries ("??")
// are relative paths, a folder ending in "/".
struct Status {
    std::int64_t changed = 0;
    std::vector<std::string> untracked;
    bool operator==(const Status&) const = default;
};
Status status(std::string_view output);

// The entries of "status --porcelain --ignored=matching" that git ignores ("!!"), in its order.
std::vector<std::string> ignored(std::string_view output);

}  // namespace tolvar::GitPorcelain
