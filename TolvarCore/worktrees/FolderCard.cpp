/*
 * Describes a folder where coding sessions worked, and decides which root folder a session's path
 * belongs to. The card's methods work out its title, place and search answers from the stored
 * fields on each call. For paths, FolderCards::root is the way in: it turns worktrees away, asks
 * the process-wide RootCache, and goes on to lookUpRoot, which looks at the disk, when nothing is
 * remembered. The cache locks each call on its own, so two threads may work out the same path, and
 * the later answer stays.
 */
#include "worktrees/FolderCard.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

void to_json(json& j, const FolderCard& card) { writeFields(j, card); }
void from_json(const json& j, FolderCard& card) { readFields(j, card); }

std::string FolderCard::name() const { return lastComponent(path); }

bool FolderCard::folderExists() const { return fileExists(path); }

std::vector<WorkCard::Conversation> FolderCard::shown() const { return WorkCard::shownOf(conversations); }

std::string FolderCard::title() const {
    for (const auto& c : conversations)
        if (!c.ownedByApp) return c.title;
    return name();
}

// Without a stored vcs, isGit decides: true counts as git, false ends at "folder". A git card on
// "main" gives "main checkout", and a Mercurial card on "default" gives "Mercurial default
// checkout".
std::string FolderCard::place() const {
    VCS kind = VCS::git;
    if (vcs)
        kind = *vcs;
    else if (!isGit)
        return "folder";
    const std::string prefix = kind == VCS::hg ? "Mercurial " : kind == VCS::svn ? "Subversion " : "";
    if (!branch || branch->empty() || *branch == "HEAD")
        return kind == VCS::git ? "detached checkout" : prefix + "checkout";
    // Subversion is settled before the main-branch test, because "trunk" is in mainBranches() too
    // and would come out as "Subversion trunk checkout".
    if (kind == VCS::svn) return *branch == "trunk" ? prefix + "trunk" : prefix + "branch " + *branch;
    if (FolderCards::mainBranches().count(*branch) || *branch == "default") return prefix + *branch + " checkout";
    return prefix + "branch " + *branch;
}

bool FolderCard::matches(const std::string& query) const {
    if (query.empty()) return true;
    auto has = [&](const std::string& text) { return containsIgnoringCase(text, query); };
    if (has(title()) || has(path) || has(branch.value_or(""))) return true;
    if (std::any_of(commits.begin(), commits.end(), has)) return true;
    return std::any_of(conversations.begin(), conversations.end(),
                       [&](const WorkCard::Conversation& c) { return has(c.title); });
}

std::optional<std::string> FolderCard::resumeCommand(const WorkCard::Conversation& conversation) const {
    return conversation.resumeIn(path);
}

const std::set<std::string>& FolderCards::mainBranches() {
    static const std::set<std::string> names{"main", "master", "trunk", "develop", "development"};
    return names;
}

FolderCards::RootCache& FolderCards::RootCache::shared() {
    static RootCache* cache = new RootCache();  // never destroyed: other threads may still ask at exit
    return *cache;
}

std::optional<std::optional<std::string>> FolderCards::RootCache::lookUp(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = roots_.find(path);
    if (it == roots_.end()) return std::nullopt;
    return it->second;
}

void FolderCards::RootCache::store(const std::string& path, const std::optional<std::string>& root) {
    std::lock_guard<std::mutex> hold(lock_);
    // The size is taken before the insert, so the map can reach 5,001 entries; the next store then
    // empties it and leaves one.
    if (roots_.size() > 5'000) roots_.clear();
    roots_[path] = root;
}

void FolderCards::RootCache::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    roots_.clear();
}

std::optional<std::string> FolderCards::lookUpRoot(const std::string& path, const std::string& home,
                                                   const std::map<std::string, std::string>& known) {
    if (!startsWith(path, "/")) return std::nullopt;
    // A home folder that itself lies below /var or /tmp must not make its projects count as
    // temporary.
    const bool inHome = startsWith(path, home + "/");
    // The temporary folders themselves count as temporary too, not only what lies below them.
    for (const std::string temp : {"/private/tmp", "/tmp", "/private/var", "/var"})
        if ((path == temp || startsWith(path, temp + "/")) && !inHome) return std::nullopt;
    if (path == home || path == home + "/") return std::nullopt;
    if (startsWith(path, home + "/Library/")) return std::nullopt;
    if (!fileExists(path)) return std::nullopt;
    // A known root is returned as it stands, ahead of the version-control search and the
    // linked-worktree test.
    if (auto it = known.find(path); it != known.end()) return it->second;
    std::string candidate = path;
    if (auto found = VCS::find(path)) {
        candidate = found->root;
        // Dropping the 8 characters of "/private" turns "/private/var/me/app" into "/var/me/app",
        // the form the caller asked in, so one folder doesn't get two identities.
        if (startsWith(candidate, "/private/") && !startsWith(path, "/private/")) candidate = candidate.substr(8);
    }
    // A ".git" file that points into "/worktrees/" marks a linked worktree: those have memory cards.
    const std::string dotGit = joinPath(candidate, ".git");
    // An ordinary git checkout has a ".git" folder and passes. A submodule has a ".git" file as
    // well, but it points into "/modules/", so the text has to be read.
    if (fileExists(dotGit) && !isDirectory(dotGit))
        if (auto text = readFile(dotGit, 65'536);
            text && startsWith(*text, "gitdir:") && text->find("/worktrees/") != std::string::npos)
            return std::nullopt;
    return candidate;
}

std::optional<std::string> FolderCards::root(const std::string& path, const std::string& home,
                                             const std::set<std::string>& worktrees,
                                             const std::map<std::string, std::string>& known) {
    // The worktree tests come before the cache: the set can differ between calls, while answers
    // are remembered by path alone.
    if (path.find("/.claude/worktrees/") != std::string::npos) return std::nullopt;
    // The added "/" keeps "/a/wt" from covering "/a/wt2".
    for (const std::string& w : worktrees)
        if (path == w || startsWith(path, w + "/")) return std::nullopt;
    RootCache& cache = RootCache::shared();
    if (auto remembered = cache.lookUp(path)) return *remembered;
    auto found = lookUpRoot(path, home, known);
    // A missing folder's answer is not stored, since the folder may appear later; an existing
    // folder without a root is remembered as such.
    if (!found && !fileExists(path)) return std::nullopt;
    cache.store(path, found);
    return found;
}

}  // namespace tolvar
