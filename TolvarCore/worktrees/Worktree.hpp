#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

namespace Worktrees {
// How long a merged worktree must have been quiet to count as finished.
inline constexpr double quietSeconds = 3600;
// Stands alone in `keep` when git gave no status for the worktree.
inline constexpr const char* noAnswer = "(git didn't answer)";
// The launch file coding tools write into a worktree.
inline constexpr const char* launchFile = ".claude/launch.json";

// The first two parts of an entry relative to a worktree ("android/app/build/" gives "android/app").
std::string entryHead(const std::string& entry);
// "N min ago" under an hour (at least 1), else "N h ago"; a time in the future reads as 1 min ago.
std::string ageText(Date date, Date now);
}  // namespace Worktrees

// One linked git worktree as listed and measured. Sizes in GB of 2^30 bytes.
struct Worktree {
    std::string path;
    std::string repo;
    std::string project;  // the repository's folder name
    std::string branch;   // without "refs/heads/", or "(detached)"
    std::optional<std::string> head;
    bool merged = false;
    std::int64_t changed = 0;    // uncommitted changes; 1 when git did not answer
    std::int64_t untracked = 0;  // new entries that count as work or hold release files
    std::optional<std::vector<std::string>> newFiles;
    std::optional<std::vector<std::string>> untrackedBuilds;
    std::optional<std::vector<std::string>> releaseBuilds;
    std::optional<std::vector<std::string>> junk;
    std::vector<std::string> keep;  // ignored entries that may hold data, or Worktrees::noAnswer alone
    Date lastChange;
    Date created;
    bool inUse = false;
    std::optional<std::string> locked;  // git's lock reason; empty when locked without one
    std::optional<Date> lastBuilt;
    std::optional<std::string> openIn;
    std::optional<std::string> runsInside;
    std::vector<BuildFolder> builds;  // largest first
    double restGB = 0;
    std::optional<double> buildsTotalGB;         // kept when a copy drops `builds`
    std::optional<double> buildsPrivateTotalGB;  // likewise
    std::optional<double> restPrivateGB;

    Worktree() = default;
    // A record of the given facts, its project named after the repository's folder; the rest as
    // a fresh listing leaves it.
    Worktree(std::string path, std::string repo, std::string branch, bool merged, std::int64_t changed,
             std::int64_t untracked, Date lastChange, Date created, bool inUse = false,
             std::vector<BuildFolder> builds = {}, double restGB = 0);

    const std::string& id() const { return path; }
    std::string name() const;
    double buildsGB() const;
    double buildsPrivateGB() const;
    double gb() const { return buildsGB() + restGB; }
    double privateGB() const { return buildsPrivateGB() + restPrivateGB.value_or(restGB); }
    // Whether the private sizes were measured rather than taken as the allocated ones.
    bool sizeMeasured() const;
    // The later of the last change and the last build.
    Date quietSince() const;

    // Merged, clean, unused, unlocked and quiet for an hour.
    bool finished(Date now) const;
    // Finished, nothing new and nothing ignored worth keeping.
    bool removable(Date now) const;
    // Finished and nothing new; ignored files move to the Trash first.
    bool removableMovingData(Date now) const;
    // Finished, and the only new entry is the launch file coding tools leave behind.
    bool onlyLaunchFileNew(Date now) const;
    // Why it is kept, in a fixed order; empty when nothing holds it.
    std::vector<std::string> keptBecause(Date now) const;
    // When a file in the folder changed less than `within` seconds before `now`, if one did.
    using FilesChanged = std::function<std::optional<Date>(const std::string& folder, double within, Date now)>;
    // Why an automatic clean-up should wait: made, built or changed within the window. Without
    // `filesChanged` the folder itself is searched (WorkCards::recentFileChange).
    std::optional<std::string> holdReason(Date now, double within, const FilesChanged& filesChanged = {}) const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("repo", s.repo);
        f("project", s.project);
        f("branch", s.branch);
        f("head", s.head);
        f("merged", s.merged);
        f("changed", s.changed);
        f("untracked", s.untracked);
        f("newFiles", s.newFiles);
        f("untrackedBuilds", s.untrackedBuilds);
        f("releaseBuilds", s.releaseBuilds);
        f("junk", s.junk);
        f("keep", s.keep);
        f("lastChange", s.lastChange);
        f("created", s.created);
        f("inUse", s.inUse);
        f("locked", s.locked);
        f("lastBuilt", s.lastBuilt);
        f("openIn", s.openIn);
        f("runsInside", s.runsInside);
        f("builds", s.builds);
        f("restGB", s.restGB);
        f("buildsTotalGB", s.buildsTotalGB);
        f("buildsPrivateTotalGB", s.buildsPrivateTotalGB);
        f("restPrivateGB", s.restPrivateGB);
    }
    bool operator==(const Worktree&) const = default;
};

void to_json(nlohmann::json& j, const Worktree& w);
void from_json(const nlohmann::json& j, Worktree& w);

}  // namespace tolvar
