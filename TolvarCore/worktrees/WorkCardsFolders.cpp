// Rebuilding the folder cards from the coding sessions of the last 30 days.
#include <algorithm>

#include "foundation/Text.hpp"
#include "sessions/AgentTrace.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

using Conversation = WorkCard::Conversation;

// Also matches by the path marker alone, so a session in "/r/.claude/worktrees/a" counts as inside
// even when that worktree is not in the set.
bool insideAny(const std::string& path, const std::set<std::string>& worktrees) {
    if (path.find("/.claude/worktrees/") != std::string::npos) return true;
    return std::any_of(worktrees.begin(), worktrees.end(), [&](const std::string& w) { return pathWithin(path, w); });
}

// Works on a copy, so the real cards keep their stamps. updateFolders stamps the cards it rebuilds
// with now; comparing those stamps would report a change on nearly each run.
std::vector<FolderCard> withoutSeen(std::vector<FolderCard> folders) {
    for (FolderCard& f : folders) f.seen = WorkCards::distantPast;
    return folders;
}

struct Group {
    std::set<std::string> folders;
    Date earliest;
    Date latest;
};

}  // namespace

// Sessions are grouped by root folder first, then one card per group is rebuilt. Cards whose root
// has no recent session pass through untouched, until the cap cuts them. True means something
// other than the seen stamps differs.
bool WorkCards::updateFolders(const std::vector<AgentSession>& sessions, const std::vector<std::string>& worktrees,
                              const std::vector<AppSessionIndex::Entry>& apps, const std::vector<AgentTrace>& traces,
                              const std::vector<std::string>& projects, const std::string& home, Date now) {
    const std::vector<FolderCard> before = withoutSeen(folders);
    const std::set<std::string> trees(worktrees.begin(), worktrees.end());
    Sources sources;
    for (const auto& app : apps)
        if (!insideAny(app.cwd, trees)) sources.apps.push_back(app);
    for (const auto& trace : traces)
        if (!insideAny(trace.folder, trees)) sources.traces.push_back(trace);
    sources.projects = projects;

    // Starts with the roots of the present cards and gains each session's folder below, so root()
    // can use the answers found so far.
    std::map<std::string, std::string> known;
    for (const FolderCard& f : folders) known[f.path] = f.path;
    std::map<std::string, Group> groups;
    std::vector<std::string> order;  // roots in the order first met, so the rebuild is repeatable
    for (const AgentSession& s : sessions) {
        if (now - s.lastActive > FolderCards::recentSeconds) continue;
        auto root = FolderCards::root(s.folder, home, trees, known);
        if (!root) continue;
        known[s.folder] = *root;
        // A new group opens with both dates at this session, which makes the min and max below
        // harmless for it. Sessions at 300, 100 and 200 end as earliest 100, latest 300.
        auto [it, fresh] = groups.try_emplace(*root, Group{{}, s.lastActive, s.lastActive});
        if (fresh) order.push_back(*root);
        it->second.folders.insert(s.folder);
        it->second.earliest = std::min(it->second.earliest, s.lastActive);
        it->second.latest = std::max(it->second.latest, s.lastActive);
    }

    for (const std::string& root : order) {
        const Group& group = groups.at(root);
        auto existing =
            std::find_if(folders.begin(), folders.end(), [&](const FolderCard& f) { return f.path == root; });
        FolderCard card;
        if (existing != folders.end()) {
            card = *existing;
        } else {
            card.path = root;
            card.firstActive = group.earliest;
            // Lets a new card pass the newer-activity test below, so its version control facts are
            // read at once.
            card.lastActive = distantPast;
            card.seen = now;
        }
        // The card was copied out before this, since erasing ends the life of the iterator
        // `existing`.
        folders.erase(
            std::remove_if(folders.begin(), folders.end(), [&](const FolderCard& f) { return f.path == root; }),
            folders.end());
        card.firstActive = std::min(card.firstActive, group.earliest);

        std::set<std::string> places = group.folders;
        places.insert(root);
        std::vector<Conversation> list = card.conversations;
        for (const std::string& place : places) {
            for (Conversation& c : conversations(place, list, sources)) {
                // Conversations are matched by kind and id together. One held at 100 stays when
                // 100 is found again and gives way to 120. The lambda reads c, so c may be moved
                // out only after the erase.
                auto same = [&](const Conversation& o) { return o.kind == c.kind && o.id == c.id; };
                if (std::any_of(list.begin(), list.end(),
                                [&](const Conversation& o) { return same(o) && o.lastActive >= c.lastActive; }))
                    continue;
                list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
                list.push_back(std::move(c));
            }
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const Conversation& a, const Conversation& b) { return a.lastActive > b.lastActive; });
        card.conversations = std::move(list);

        // The repository is asked only when a session is newer than the card; otherwise the
        // earlier facts stand. card.lastActive must therefore be raised after this test.
        if (group.latest > card.lastActive) {
            if (auto found = VCS::find(root)) {
                card.vcs = found->vcs;
                card.isGit = found->vcs == VCS::git;
                // Reaches one hour (3,600 seconds) before the first activity: work first seen at
                // 10:00 takes facts from 09:00 on.
                VCS::Facts facts = VCS::facts(found->vcs, root, card.firstActive - 3'600);
                card.branch = facts.branch;
                card.commits = facts.commits;
                card.uncommitted = facts.uncommitted;
            } else {
                card.isGit = false;
                card.vcs.reset();
            }
        }
        card.lastActive = std::max(card.lastActive, group.latest);
        card.seen = now;
        folders.push_back(std::move(card));
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FolderCard& a, const FolderCard& b) { return a.lastActive > b.lastActive; });
    // Cut after the sort, so the cards dropped are those least recently active.
    if (folders.size() > FolderCards::cap) folders.resize(FolderCards::cap);
    return withoutSeen(folders) != before;
}

}  // namespace tolvar
