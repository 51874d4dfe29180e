/*
 * Measures worktrees: who works in each, how large its build folders and the rest are, and when it
 * was last built. The uses from currentUses are gathered once and passed to measure, which hands
 * them to measureOne for each worktree, while sizes come from the caller's function. fresh takes
 * the other way before a removal: it lists the worktree from git again and carries the earlier
 * sizes over instead of measuring them. Both paths get the build time from lastBuilt.
 */
#include <algorithm>

#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/ProcessFacts.hpp"
#include "sessions/EditorFolders.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::Worktrees {

namespace {

std::vector<std::string> buildPaths(const std::vector<ProjectBuilds::Found>& found) {
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& f : found) out.push_back(f.path);
    return out;
}

}  // namespace

// A process whose current folder can't be read is left out.
std::vector<Use> currentUses() {
    std::vector<Use> uses;
    for (pid_t pid : allPids()) {
        auto cwd = currentDirectory(pid);
        if (!cwd) continue;
        const std::string name = programName(pid);
        const KnownTool* tool = KnownTools::identifyRef(name, executablePath(pid));
        uses.push_back(Use{*cwd, tool ? tool->name : name, false, tool != nullptr});
    }
    for (auto& open : EditorFolders::open())
        uses.push_back(Use{std::move(open.folder), std::move(open.app), true, false});
    return uses;
}

std::vector<Worktree> measure(const std::vector<Worktree>& worktrees, const FolderSizes& sizes,
                              const std::vector<Use>& running, Date now, GitAnswers* answers) {
    std::vector<Worktree> out;
    out.reserve(worktrees.size());
    for (const auto& w : worktrees) out.push_back(measureOne(w, running, sizes, now, answers));
    return out;
}

Worktree measureOne(const Worktree& worktree, const std::vector<Use>& running, const FolderSizes& sizes, Date now,
                    GitAnswers* answers) {
    Worktree w = worktree;
    std::vector<const Use*> uses;
    // The added slash keeps siblings apart: for "/w/a", "/w/a/src" counts as inside and "/w/ab"
    // doesn't.
    for (const auto& use : running)
        if (use.folder == w.path || use.folder.starts_with(w.path + "/")) uses.push_back(&use);
    w.inUse = !uses.empty();
    w.openIn.reset();
    w.runsInside.reset();
    if (!uses.empty()) {
        // A known tool wins over an editor, and an editor over the first use found. With a shell,
        // an editor and a known tool inside, the known tool is named in runsInside and openIn
        // stays unset.
        auto pick = std::find_if(uses.begin(), uses.end(), [](const Use* u) { return u->known; });
        if (pick == uses.end()) pick = std::find_if(uses.begin(), uses.end(), [](const Use* u) { return u->editor; });
        const Use& chosen = pick == uses.end() ? *uses.front() : **pick;
        if (!chosen.name.empty()) (chosen.editor ? w.openIn : w.runsInside) = chosen.name;
    }
    const auto found = ProjectBuilds::find(w.path, 4, answers);
    // The build time is read only for a merged worktree without changes, and set before quietSince
    // is called on w below.
    w.lastBuilt = w.merged && w.changed == 0 ? lastBuilt(buildPaths(found)) : std::nullopt;
    // Seconds to days: 172,800 seconds give 2.
    const double idleDays = (now - w.quietSince()) / 86'400;

    std::vector<BuildFolder> builds;
    for (const auto& f : found) {
        // Without a size function every folder measures 0 and falls under the 0.01 GB limit, so no
        // builds are listed.
        auto [gb, privateGB] = sizes ? sizes(f.path, {}, now) : std::pair<double, double>{0, 0};
        if (gb < 0.01) continue;
        builds.push_back(BuildFolder{f.path, w.name(), w.path, f.kind, gb, idleDays, privateGB, std::nullopt});
    }
    // Largest first; folders of equal size keep the order they were found in.
    std::stable_sort(builds.begin(), builds.end(),
                     [](const BuildFolder& a, const BuildFolder& b) { return a.gb > b.gb; });

    // The rest is measured without the names of the listed builds, so their space isn't counted
    // twice.
    std::vector<std::string> skip(ProjectBuilds::skipNames().begin(), ProjectBuilds::skipNames().end());
    for (const auto& b : builds) skip.push_back(lastComponent(b.path));
    skip.push_back("build");
    auto [restGB, restPrivateGB] = sizes ? sizes(w.path, skip, now) : std::pair<double, double>{0, 0};
    w.builds = std::move(builds);
    w.restGB = restGB;
    w.restPrivateGB = restPrivateGB;
    return w;
}

std::optional<Worktree> fresh(const Worktree& worktree, Date now) {
    for (auto& listed : list(worktree.repo, now)) {
        if (listed.path != worktree.path) continue;
        listed.inUse = ProjectBuilds::inUse(listed.path, std::nullopt, std::nullopt);
        listed.lastBuilt = lastBuilt(buildPaths(ProjectBuilds::find(listed.path, 4)));
        // Sizes and builds are the earlier measurement's, so they may be older than the other
        // fields.
        listed.builds = worktree.builds;
        listed.restGB = worktree.restGB;
        listed.restPrivateGB = worktree.restPrivateGB;
        return listed;
    }
    return std::nullopt;
}

// Looks one level deep. A folder without a readable time is skipped along with its entries, and no
// value comes back when none has one.
std::optional<Date> lastBuilt(const std::vector<std::string>& folders) {
    std::optional<Date> latest;
    auto take = [&](std::optional<Date> when) {
        if (when && (!latest || *when > *latest)) latest = when;
    };
    for (const auto& folder : folders) {
        auto own = lastModified(folder);
        if (!own) continue;
        take(own);
        auto entries = folders::list(folder);
        // Bounds the work in huge folders: of 5,000 entries, the last 3,000 are not looked at.
        if (entries.size() > 2'000) entries.resize(2'000);
        for (const auto& entry : entries) take(lastModified(joinPath(folder, entry.name)));
    }
    return latest;
}

}  // namespace tolvar::Worktrees
