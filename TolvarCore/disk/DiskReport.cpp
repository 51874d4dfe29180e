/*
 * Turns one disk look into the lists made from it: worktrees grouped by folder, those that may be
 * tidied, those kept with a reason, and the JSON form. A full report works these out from
 * `worktrees` on each call. slim() stores the groups and kept rows in a copy whose own worktrees
 * are cut down, so groups() and kept() on that copy can answer from the stored lists. The copy
 * must be made from the full report, as its count and groups come from the worktrees at hand.
 */
#include "disk/DiskReport.hpp"

#include <algorithm>
#include <map>

#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

// nlohmann finds these by argument-dependent lookup, so they stay in namespace tolvar with the
// report, and each nested type needs its own pair for the report's lists to convert.
void to_json(json& j, const DiskReport::Spot& s) { writeFields(j, s); }
void from_json(const json& j, DiskReport::Spot& s) { readFields(j, s); }
void to_json(json& j, const DiskReport::Growth& g) { writeFields(j, g); }
void from_json(const json& j, DiskReport::Growth& g) { readFields(j, g); }
void to_json(json& j, const DiskReport::Group& g) { writeFields(j, g); }
void from_json(const json& j, DiskReport::Group& g) { readFields(j, g); }
void to_json(json& j, const DiskReport::Kept& k) { writeFields(j, k); }
void from_json(const json& j, DiskReport::Kept& k) { readFields(j, k); }
void to_json(json& j, const DiskReport& r) { writeFields(j, r); }
void from_json(const json& j, DiskReport& r) { readFields(j, r); }

namespace {

template <class Test>
std::vector<Worktree> those(const std::vector<Worktree>& worktrees, Test test) {
    std::vector<Worktree> out;
    std::copy_if(worktrees.begin(), worktrees.end(), std::back_inserter(out), test);
    return out;
}

// The parent folder as shown: inside its repository relative to it, else with the home as "~".
std::string groupLabel(const std::string& folder, const std::string& repo, const std::string& home) {
    // The added "/" keeps neighbours out: with the repository /home/me/app, the folder
    // /home/me/app/trees gives "trees", while /home/me/app2 falls through and becomes "~/app2".
    if (!repo.empty() && startsWith(folder, repo + "/")) return folder.substr(repo.size() + 1);
    if (!home.empty() && folder == home) return "~";
    // (an append: GCC 12 warns wrongly on "~" + a temporary text)
    if (!home.empty() && startsWith(folder, home + "/")) return std::string("~").append(folder, home.size());
    return folder;
}

// One group per repository in each parent folder: worktrees of two repositories that share a
// folder are never counted as one.
std::vector<DiskReport::Group> groupsOf(const std::vector<Worktree>& worktrees, const std::string& home) {
    struct Folder {
        std::string path;
        // Points into the caller's vector, which must not change while the groups are built.
        const Worktree* first;
        std::int64_t count = 0;
        double gb = 0;
        std::string label;
    };
    std::vector<Folder> folders;  // in the order first seen
    for (const Worktree& w : worktrees) {
        const std::string parent = parentFolder(w.path);
        auto it = std::find_if(folders.begin(), folders.end(),
                               [&](const Folder& f) { return f.path == parent && f.first->repo == w.repo; });
        if (it == folders.end()) it = folders.insert(folders.end(), Folder{parent, &w, 0, 0, {}});
        it->count += 1;
        it->gb += w.gb();
    }
    std::map<std::string, int> projects;
    // How many groups share a project, and how many share both project and label. Both counts must
    // be complete before the first name is made.
    std::map<std::pair<std::string, std::string>, int> labels;
    for (Folder& f : folders) {
        projects[f.first->project] += 1;
        f.label = groupLabel(f.path, f.first->repo, home);
        labels[{f.first->project, f.label}] += 1;
    }
    std::vector<DiskReport::Group> out;
    for (const Folder& f : folders) {
        // A project with one group is just "app worktrees". With groups in ~/a and ~/b the names
        // become "app worktrees (~/a)" and "app worktrees (~/b)".
        std::string name = f.first->project + " worktrees";
        // Repositories of the same folder name in one parent folder are told apart by where they are.
        std::string label = labels[{f.first->project, f.label}] > 1 ? groupLabel(f.first->repo, "", home) : f.label;
        if (projects[f.first->project] > 1) name += " (" + label + ")";
        out.push_back(DiskReport::Group{std::move(name), f.path, f.count, f.gb});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DiskReport::Group& a, const DiskReport::Group& b) { return a.gb > b.gb; });
    return out;
}

}  // namespace

std::vector<DiskReport::Group> DiskReport::groups() const { return groups(Paths::userHome()); }

std::vector<DiskReport::Group> DiskReport::groups(const std::string& home) const {
    // An empty groupList counts as not stored, so a published copy without groups works them out
    // from the worktrees it still has.
    if (!groupList.empty()) return groupList;
    return groupsOf(worktrees, home);
}

DiskReport DiskReport::slim(Date now) const { return slim(now, Paths::userHome()); }

DiskReport DiskReport::slim(Date now, const std::string& home) const {
    constexpr std::size_t keptRows = 50;
    DiskReport out = *this;
    out.groupList.clear();
    for (auto& group : groupsOf(worktrees, home))
        if (group.gb >= 0.05) out.groupList.push_back(std::move(group));
    out.worktreeCount = static_cast<std::int64_t>(worktrees.size());
    // Asked of the full report, so worktrees that are not published themselves can still have a
    // row.
    auto rows = kept(now);
    if (rows.size() > keptRows) rows.resize(keptRows);
    out.keptList = std::move(rows);
    out.worktrees.clear();
    for (const Worktree& w : worktrees) {
        const bool clearable = w.finished(now) && w.buildsGB() >= 0.01;
        if (!clearable && !w.removableMovingData(now)) continue;
        Worktree t = w;
        // The sums are taken before the builds are cleared below, since they are what remains of
        // them in the copy.
        t.buildsTotalGB = w.buildsGB();
        if (!w.builds.empty()) {
            double privateTotal = 0;
            for (const BuildFolder& b : w.builds) privateTotal += b.freesGB();
            t.buildsPrivateTotalGB = privateTotal;
        } else if (!t.buildsPrivateTotalGB) {
            // With no list of builds and no stored private figure, the whole total is taken as
            // private.
            t.buildsPrivateTotalGB = t.buildsTotalGB;
        }
        t.builds.clear();
        if (t.keep.size() > 3) t.keep.resize(3);
        if (t.newFiles && t.newFiles->size() > 1) t.newFiles->resize(1);
        if (t.releaseBuilds && t.releaseBuilds->size() > 1) t.releaseBuilds->resize(1);
        t.untrackedBuilds.reset();
        t.junk.reset();
        out.worktrees.push_back(std::move(t));
    }
    return out;
}

// The same test as `clearable` in slim(); if the two part, the published copy may lack worktrees
// that this would list.
std::vector<Worktree> DiskReport::finished(Date now) const {
    return those(worktrees, [&](const Worktree& w) { return w.finished(now) && w.buildsGB() >= 0.01; });
}

std::vector<Worktree> DiskReport::removable(Date now) const {
    return those(worktrees, [&](const Worktree& w) { return w.removable(now); });
}

std::vector<Worktree> DiskReport::removableMovingData(Date now) const {
    return those(worktrees, [&](const Worktree& w) { return w.removableMovingData(now); });
}

std::vector<DiskReport::Kept> DiskReport::kept(Date now) const {
    // Unlike groupList, a stored but empty list counts: it says that nothing is kept.
    if (keptList) return *keptList;
    struct Row {
        const Worktree* tree;
        std::string why;
    };
    std::vector<Row> rows;
    for (const Worktree& w : worktrees) {
        auto reasons = w.keptBecause(now);
        if (!reasons.empty()) rows.push_back(Row{&w, reasons.front()});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Merged goes before size: a merged worktree of 1 GB comes ahead of an unmerged one of 40
        // GB.
        if (a.tree->merged != b.tree->merged) return a.tree->merged;
        return a.tree->gb() > b.tree->gb();
    });
    std::vector<Kept> out;
    for (const Row& r : rows) out.push_back(Kept{r.tree->name(), r.why});
    return out;
}

}  // namespace tolvar
