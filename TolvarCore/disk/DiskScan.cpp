/*
 * Takes one look at the disk in a fixed order: known folders are sized, session folders lead to
 * repositories, each repository's worktrees are listed, and those are measured along with who
 * works in them. Sizes go through the caller's cache, which is pruned only after both kinds of
 * folders have been asked for. Processes are read before the worktrees are known and matched to
 * them afterwards. sizes() reduces a finished report to one figure per path.
 */
#include "disk/DiskScan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "disk/DiskSpot.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/ProcessFacts.hpp"
#include "sessions/EditorFolders.hpp"
#include "sessions/Sessions.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::DiskScan {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // a link is followed
}

// The "/" matters: for the worktree /w/app, the folder /w/app/src is inside and /w/app2 is not.
bool inside(const std::string& folder, const std::string& worktree) {
    return folder == worktree || startsWith(folder, worktree + "/");
}

std::vector<DiskReport::Spot> knownFolders(SizeCache& cache, Date now) {
    // rows[i] and locations[i] belong together, so both grow only once the folder is known to
    // exist. The row pointers stay valid because the table is static.
    std::vector<const DiskSpots::Row*> rows;
    std::vector<std::string> locations;
    for (const auto& row : DiskSpots::standard()) {
        std::string location = expand(row.path);
        if (!exists(location)) continue;
        rows.push_back(&row);
        locations.push_back(std::move(location));
    }
    // The folders that changed are walked side by side; the sizes are then the cache's.
    cache.measureAhead(locations, now);
    std::vector<DiskReport::Spot> spots;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = *rows[i];
        const auto [gb, privateGB] = cache.sizes(locations[i], {}, now);
        if (gb < 0.05) continue;  // its size stays in the cache
        // The path keeps the table's "~" form, which trimCommand() needs to find its hint and
        // sizes() uses as the key.
        spots.push_back(DiskReport::Spot{row.name, row.path, std::string(enumText(row.kind)), gb, privateGB});
    }
    std::stable_sort(spots.begin(), spots.end(),
                     [](const DiskReport::Spot& a, const DiskReport::Spot& b) { return a.gb > b.gb; });
    return spots;
}

std::vector<std::string> listedSessionFolders() {
    std::vector<std::string> folders;
    for (const auto& session : Sessions::scan(SessionRoots::standard())) folders.push_back(session.folder);
    return folders;
}

// Who works in the worktrees: the processes whose folder lies in one, then every editor folder.
std::vector<Worktrees::Use> usesOf(const std::vector<std::pair<pid_t, std::string>>& processes,
                                   const std::vector<EditorFolders::Open>& editors,
                                   const std::vector<Worktree>& worktrees) {
    std::vector<Worktrees::Use> uses;
    for (const auto& [pid, folder] : processes) {
        const bool inOne = std::any_of(worktrees.begin(), worktrees.end(),
                                       [&folder = folder](const Worktree& w) { return inside(folder, w.path); });
        // Skipped before its name and program are looked up, since those would serve nothing here.
        if (!inOne) continue;
        Worktrees::Use use{folder, "", false, false};
        // The name can be empty, for example when the process has ended by now; its use still
        // counts, unnamed and not known.
        const std::string program = programName(pid);
        if (!program.empty()) {
            const KnownTool* tool = KnownTools::identifyRef(program, executablePath(pid));
            use.name = tool ? tool->name : program;
            use.known = tool != nullptr;
        }
        uses.push_back(std::move(use));
    }
    // Editor folders are not filtered here, so some may lie outside the worktrees.
    for (const auto& open : editors) uses.push_back(Worktrees::Use{open.folder, open.app, true, false});
    return uses;
}

}  // namespace

DiskReport run(SizeCache& cache, const std::optional<std::vector<std::string>>& sessionFolders, Date now,
               GitAnswers* answers) {
    const auto t0 = Clock::now();
    DiskReport report(now);

    report.spots = knownFolders(cache, now);
    const auto t1 = Clock::now();

    const std::vector<std::string> folders = sessionFolders ? *sessionFolders : listedSessionFolders();
    const auto t2 = Clock::now();

    std::vector<std::pair<pid_t, std::string>> processes;
    // A process whose folder can't be read, such as one that has just ended, is left out.
    for (pid_t pid : allPids())
        if (auto folder = currentDirectory(pid)) processes.emplace_back(pid, std::move(*folder));
    const auto editors = EditorFolders::open();
    const auto repos = Worktrees::repos(folders, answers);
    const auto t3 = Clock::now();

    std::vector<Worktree> listed;
    for (const auto& repo : repos) {
        auto trees = Worktrees::list(repo, &cache.trees, now, Worktrees::gitSeconds, answers);
        listed.insert(listed.end(), std::make_move_iterator(trees.begin()), std::make_move_iterator(trees.end()));
    }
    const auto t4 = Clock::now();

    const auto uses = usesOf(processes, editors, listed);
    const Worktrees::FolderSizes sizes = [&cache](const std::string& folder, const std::vector<std::string>& ignoring,
                                                  Date at) { return cache.sizes(folder, ignoring, at); };
    report.worktrees = Worktrees::measure(listed, sizes, uses, now, answers);
    // finished(), removable() and slim() keep this order in the worktrees they return.
    std::stable_sort(report.worktrees.begin(), report.worktrees.end(),
                     [](const Worktree& a, const Worktree& b) { return a.gb() > b.gb(); });

    // Printed only when the variable is set. The git part is the listing of the worktrees; the
    // sizes part also covers matching the uses and sorting.
    if (std::getenv("TOLVAR_PROFILE")) {
        auto line = format(
            "PROFILE disk: folders %.1f s, sessions %.1f s, repos %.1f s, git %.1f s, sizes %.1f s\n",
            std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
            std::chrono::duration<double>(t3 - t2).count(), std::chrono::duration<double>(t4 - t3).count(), since(t4));
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    cache.prune();
    report.seconds = since(t0);
    return report;
}

std::map<std::string, double> sizes(const DiskReport& report) {
    std::map<std::string, double> out;
    // Spots go in first because emplace leaves a present path alone, while the assignment for
    // groups replaces it.
    for (const auto& spot : report.spots) out.emplace(spot.path, spot.gb);
    for (const auto& group : report.groups()) out[group.path] = group.gb;
    return out;
}

}  // namespace tolvar::DiskScan
