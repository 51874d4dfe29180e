/*
 * Finds the project folder that a path belongs to, and sums developer processes by project. The
 * folder search works on path text alone and leaves the verdict on each candidate to the caller's
 * test. Grouping holds pointers into the caller's list while it totals, filters and sorts, and the
 * groups it returns own their copies.
 */
#include "relief/DevGroup.hpp"

#include <algorithm>
#include <map>

#include "foundation/Text.hpp"

namespace tolvar {

namespace {

// The folder one level up: trailing slashes dropped, then the last component.
std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> projectRoot(std::string_view folder, std::string_view home,
                                       const std::function<bool(const std::string&)>& isRoot) {
    std::string base(home);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The added slash keeps /Users/me2 from passing as a folder inside /Users/me.
    if (!startsWith(folder, base + "/")) return std::nullopt;
    if (startsWith(folder, base + "/Library/")) return std::nullopt;
    // The folder lies below the home folder, so comparing lengths compares depths along it.
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With home /Users/me and folder /Users/me/a/b, the test is asked about /Users/me/a/b, then
    // /Users/me/a, and the walk ends there.
    while (path.size() > base.size()) {
        if (isRoot(path)) return path;
        std::string up = parentOf(path);
        // A parent that is no shorter ends the walk, so the loop cannot run forever.
        if (up.size() >= path.size()) break;
        path = std::move(up);
    }
    return std::nullopt;
}

std::vector<DevGroup> groupByProject(const std::vector<DevProcess>& processes, double minGB) {
    std::vector<std::vector<const DevProcess*>> members;  // groups in the order first seen
    std::map<std::string, std::size_t> index;
    for (const auto& p : processes) {
        // For a new project the stored index is the position of the list appended next; a known
        // project keeps its index.
        auto [it, added] = index.try_emplace(p.project, members.size());
        if (added) members.emplace_back();
        members[it->second].push_back(&p);
    }

    std::vector<DevGroup> groups;
    for (auto& list : members) {
        DevGroup group{list.front()->project, 0, {}, {}};
        for (const auto* p : list) group.gb += p->gb;
        // The limit applies to the total, so two processes of 0.6 GB pass a minGB of 1 together.
        if (group.gb < minGB) continue;
        std::stable_sort(list.begin(), list.end(),
                         [](const DevProcess* a, const DevProcess* b) { return a->gb > b->gb; });
        for (const auto* p : list) {
            group.pids.push_back(p->pid);
            if (std::find(group.names.begin(), group.names.end(), p->name) == group.names.end())
                group.names.push_back(p->name);
        }
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DevGroup& a, const DevGroup& b) {
        if (a.gb != b.gb) return a.gb > b.gb;
        return a.project < b.project;
    });
    return groups;
}

}  // namespace tolvar
