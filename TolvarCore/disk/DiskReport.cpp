#include "disk/DiskReport.hpp"

#include <algorithm>

#include "foundation/JsonCoding.hpp"

namespace tolvar {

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

}  // namespace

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
        if (a.tree->merged != b.tree->merged) return a.tree->merged;
        return a.tree->gb() > b.tree->gb();
    });
    std::vector<Kept> out;
    for (const Row& r : rows) out.push_back(Kept{r.tree->name(), r.why});
    return out;
}

}  // namespace tolvar
