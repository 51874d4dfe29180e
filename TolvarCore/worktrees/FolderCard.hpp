#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/VCS.hpp"
#include "worktrees/WorkCard.hpp"

namespace tolvar {

// The work record of one root folder outside the worktrees: a repository's own checkout, a
// Mercurial or Subversion checkout, or a plain folder where coding sessions worked. The system
// never removes these folders; the card is only a record. Its identity is `path`.
struct FolderCard {
    std::string path;
    bool isGit = false;
    std::optional<VCS> vcs;
    std::optional<std::string> branch;
    std::vector<WorkCard::Conversation> conversations;  // newest first
    Date firstActive;
    Date lastActive;
    std::vector<std::string> commits;  // made since an hour before firstActive
    std::int64_t uncommitted = 0;
    Date seen;

    const std::string& id() const { return path; }
    std::string name() const;
    bool folderExists() const;
    std::vector<WorkCard::Conversation> shown() const;
    // The first shown conversation's title, else the folder's name.
    std::string title() const;
    // Where the work happened: "folder", "main checkout", "branch fix-login", "Mercurial checkout", ...
    std::string place() const;
    bool matches(const std::string& query) const;
    std::optional<std::string> resumeCommand(const WorkCard::Conversation& conversation) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("isGit", s.isGit);
        f("vcs", s.vcs);
        f("branch", s.branch);
        f("conversations", s.conversations);
        f("firstActive", s.firstActive);
        f("lastActive", s.lastActive);
        f("commits", s.commits);
        f("uncommitted", s.uncommitted);
        f("seen", s.seen);
    }
    bool operator==(const FolderCard&) const = default;
};

void to_json(nlohmann::json& j, const FolderCard& card);
void from_json(const nlohmann::json& j, FolderCard& card);

namespace FolderCards {
// Branch names that count as a repository's main line ("default" counts too).
const std::set<std::string>& mainBranches();
// Sessions older than this are not looked at.
inline constexpr double recentDays = 30;
inline constexpr double recentSeconds = recentDays * 86'400;
// The most folder cards kept.
inline constexpr std::size_t cap = 300;

// The roots of folders, remembered for the life of the process; safe from any thread.
class RootCache {
public:
    static RootCache& shared();
    // Not known: none. Known: the root, or an absent root for a folder that has none.
    std::optional<std::optional<std::string>> lookUp(const std::string& path);
    // Emptied first when it holds more than 5,000 entries.
    void store(const std::string& path, const std::optional<std::string>& root);
    void clear();

private:
    std::mutex lock_;
    std::map<std::string, std::optional<std::string>> roots_;
};

// The root folder a session folder is carded under; none for worktrees, temporary folders, the
// home folder, its Library, and linked worktrees. Remembers its answers in the shared cache.
std::optional<std::string> root(const std::string& path, const std::string& home,
                                const std::set<std::string>& worktrees,
                                const std::map<std::string, std::string>& known);
// The same question without the cache and without the worktree checks.
std::optional<std::string> lookUpRoot(const std::string& path, const std::string& home,
                                      const std::map<std::string, std::string>& known);
}  // namespace FolderCards

}  // namespace tolvar
