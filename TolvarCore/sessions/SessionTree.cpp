/*
 * Groups a flat list of sessions into projects, each with recent folders, older folders and cards
 * of removed worktrees, newest first. make builds the tree in two passes: sessions are gathered
 * into folders, then finished folders are moved into their projects, since a folder's last
 * activity is known only once all its sessions are in. filtered returns a narrowed copy and leaves
 * the tree as it is. gitRoot and remoteMounts look at the machine; make takes such answers as
 * arguments and does no lookup of its own.
 */
#include "sessions/SessionTree.hpp"

#include <algorithm>
#include <map>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/Mounts.hpp"
#include "sessions/AgentTrace.hpp"

namespace tolvar {

namespace {

constexpr std::string_view worktreeMarker = "/.claude/worktrees/";

bool onMount(const std::string& folder, const std::vector<std::string>& mounts) {
    return std::any_of(mounts.begin(), mounts.end(), [&](const auto& m) { return pathWithin(folder, m); });
}

// Stable, so items with equal keys keep the order they came in.
template <class T, class Key>
void newestFirst(std::vector<T>& items, Key&& key) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

}  // namespace

// An empty search text matches every card, even one without texts.
bool SessionTree::Card::matches(const std::string& text) const {
    if (text.empty()) return true;
    return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return containsIgnoringCase(t, text); });
}

std::int64_t SessionTree::Folder::bytes() const {
    std::int64_t sum = 0;
    for (const auto& s : sessions) sum += s.bytes;
    return sum;
}

int SessionTree::Project::sessionCount() const {
    int count = 0;
    for (const auto* list : {&recent, &older})
        for (const auto& f : *list) count += static_cast<int>(f.sessions.size());
    return count;
}

int SessionTree::Project::worktreeCount() const {
    int count = 0;
    for (const auto* list : {&recent, &older})
        for (const auto& f : *list) count += f.isWorktree ? 1 : 0;
    return count;
}

// A session last active exactly at the given moment counts.
int SessionTree::Project::usedSince(Date since) const {
    int count = 0;
    for (const auto* list : {&recent, &older})
        for (const auto& f : *list)
            for (const auto& s : f.sessions) count += s.lastActive >= since ? 1 : 0;
    return count;
}

SessionTree SessionTree::make(const std::vector<AgentSession>& sessions, const std::vector<Card>& cards, Date now,
                              const GitRoot& gitRoot, const std::vector<std::string>& remoteMounts) {
    std::map<std::string, const Card*> cardAt;
    // When two cards share a path, emplace keeps the first. The map points into the caller's
    // vector, which must stay unchanged during the call.
    for (const auto& card : cards) cardAt.emplace(card.path, &card);

    std::vector<Folder> folders;  // in the order created
    std::map<std::string, size_t> folderAt;
    std::map<std::string, std::string> projectOf;
    std::map<std::string, std::optional<std::string>> roots;
    for (const auto& session : sessions) {
        if (session.folder.empty()) continue;
        std::string projectPath, key, name;
        bool isWorktree = false, remote = false;
        if (auto marker = session.folder.find(worktreeMarker); marker != std::string::npos) {
            // Everything below one worktree shares a key: "/r/.claude/worktrees/fix/src" gives
            // project "/r", name "fix" and key "/r/.claude/worktrees/fix". This needs no search
            // for a git root.
            projectPath = session.folder.substr(0, marker);
            auto pieces = piecesOf(std::string_view(session.folder).substr(marker + worktreeMarker.size()), '/');
            name = pieces.empty() ? std::string() : pieces.front();
            key = projectPath + std::string(worktreeMarker) + name;
            isWorktree = true;
        } else {
            remote = onMount(session.folder, remoteMounts);
            // Each distinct folder is looked up once, and "no root" is remembered too, so many
            // sessions in one folder cost a single walk.
            auto known = roots.find(session.folder);
            if (known == roots.end()) {
                // A network volume is never walked for ".git": it may be slow or gone.
                std::optional<std::string> top = remote ? std::nullopt : gitRoot(session.folder);
                known = roots.emplace(session.folder, top).first;
            }
            // Sessions anywhere in a checkout meet under its root; a folder without a root is its
            // own project.
            projectPath = key = known->second.value_or(session.folder);
            name = key == session.folder ? "Main checkout" : lastComponent(session.folder);
        }
        projectOf[key] = projectPath;
        auto [at, added] = folderAt.emplace(key, folders.size());
        if (added) {
            Folder folder;
            folder.path = key;
            folder.name = name;
            folder.isWorktree = isWorktree;
            folder.remote = remote;
            if (auto card = cardAt.find(key); card != cardAt.end()) folder.card = *card->second;
            folders.push_back(std::move(folder));
        }
        // Taken by index after the push_back, which may have moved the whole vector.
        Folder& folder = folders[at->second];
        folder.sessions.push_back(session);
        folder.lastActive = std::max(folder.lastActive, session.lastActive);
    }

    std::vector<Project> projects;
    std::map<std::string, size_t> projectAt;
    // Finds or creates the project. The reference holds only until the next call, which may grow
    // the vector.
    auto projectFor = [&](const std::string& path) -> Project& {
        auto [at, added] = projectAt.emplace(path, projects.size());
        if (added) {
            Project project;
            project.path = path;
            project.name = lastComponent(path);
            projects.push_back(std::move(project));
        }
        return projects[at->second];
    };
    for (auto& folder : folders) {
        newestFirst(folder.sessions, [](const AgentSession& s) { return s.lastActive; });
        Project& project = projectFor(projectOf[folder.path]);
        // Kept aside because the folder is moved away before the project needs the date.
        Date last = folder.lastActive;
        // A folder exactly olderAfter old still counts as recent.
        if (now - folder.lastActive > olderAfter)
            project.older.push_back(std::move(folder));
        else
            project.recent.push_back(std::move(folder));
        project.lastActive = std::max(project.lastActive, last);
    }
    for (const auto& card : cards) {
        // A removed worktree is listed by its card only if no session folder stands for that path.
        // This may create a project that has no folders at all.
        if (folderAt.contains(card.path) || !card.removed) continue;
        auto marker = card.path.find(worktreeMarker);
        projectFor(marker != std::string::npos ? card.path.substr(0, marker) : card.repo).removed.push_back(card);
    }
    for (auto& project : projects) {
        newestFirst(project.recent, [](const Folder& f) { return f.lastActive; });
        newestFirst(project.older, [](const Folder& f) { return f.lastActive; });
        newestFirst(project.removed, [](const Card& c) { return c.removed.value_or(Sessions::earliest); });
    }
    newestFirst(projects, [](const Project& p) { return p.lastActive; });
    return SessionTree{std::move(projects)};
}

// A folder that matches by name, path or card title keeps all its sessions; otherwise only
// sessions with a matching title stay, and a folder left empty goes. Order and last activity are
// carried over, while sessionCount and bytes on the result count just what is left.
SessionTree SessionTree::filtered(const std::string& text) const {
    if (text.empty()) return *this;
    std::string needle = foldCase(text);
    auto contains = [&](const std::string& haystack) { return foldCase(haystack).find(needle) != std::string::npos; };
    auto narrowed = [&](const std::vector<Folder>& list) {
        std::vector<Folder> out;
        for (const auto& folder : list) {
            if (contains(folder.name) || contains(folder.path) || (folder.card && contains(folder.card->title))) {
                out.push_back(folder);
                continue;
            }
            Folder copy = folder;
            std::erase_if(copy.sessions, [&](const AgentSession& s) { return !contains(s.title); });
            if (!copy.sessions.empty()) out.push_back(std::move(copy));
        }
        return out;
    };
    SessionTree out;
    for (const auto& project : projects) {
        Project copy = project;
        copy.recent = narrowed(project.recent);
        copy.older = narrowed(project.older);
        std::erase_if(copy.removed, [&](const Card& c) { return !c.matches(text); });
        // A match on the project's name keeps it even with all three lists empty.
        if (copy.recent.empty() && copy.older.empty() && copy.removed.empty() && !contains(project.name)) continue;
        out.projects.push_back(std::move(copy));
    }
    return out;
}

// Tests the folder itself and at most five parents. From "/a/b" it tests "/a/b" and "/a", then
// stops: the file system root is never taken as a checkout.
std::optional<std::string> SessionTree::gitRoot(const std::string& folder) {
    std::string current = folder;
    for (int looked = 0; looked < 6; ++looked) {
        if (fileExists(joinPath(current, ".git"))) return current;
        std::string parent = parentFolder(current);
        if (parent == current || parent.size() <= 1) return std::nullopt;
        current = parent;
    }
    return std::nullopt;
}

std::vector<std::string> SessionTree::remoteMounts() {
    std::vector<std::string> out;
    for (const auto& mount : mounts::current()) {
        if (!mounts::isNetworkType(mount.type)) continue;
        // A network mount at "/" would make every absolute path count as remote, and make would
        // then look up no git root.
        if (mount.point == "/" || mount.point.starts_with("/dev") || mount.point.starts_with("/System/Volumes"))
            continue;
        out.push_back(mount.point);
    }
    return out;
}

}  // namespace tolvar
