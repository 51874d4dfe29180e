/*
 * Judges one worktree record: whether it may be removed, why it is kept and how much disk its
 * builds take. The verdicts build on each other: quietSince gives the last activity, finished
 * compares it with the quiet hour, and the removable checks add conditions on new and ignored
 * files. They work from the record's fields and the time passed in, while holdReason may also
 * search the folder on disk.
 */
#include "worktrees/Worktree.hpp"

#include <algorithm>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

void to_json(json& j, const Worktree& w) { writeFields(j, w); }
void from_json(const json& j, Worktree& w) { readFields(j, w); }

std::string Worktrees::entryHead(const std::string& entry) {
    auto parts = piecesOf(entry, '/');
    if (parts.size() > 2) parts.resize(2);
    return joined(parts, "/");
}

std::string Worktrees::ageText(Date date, Date now) {
    double s = now - date;
    // Negated so that a NaN difference becomes 0 as well as a negative one.
    if (!(s >= 0)) s = 0;
    if (s < 3600) {
        const auto m = static_cast<long long>(s / 60);
        return std::to_string(m < 2 ? 1 : m) + " min ago";
    }
    return std::to_string(static_cast<long long>(s / 3600)) + " h ago";
}

Worktree::Worktree(std::string path, std::string repo, std::string branch, bool merged, std::int64_t changed,
                   std::int64_t untracked, Date lastChange, Date created, bool inUse, std::vector<BuildFolder> builds,
                   double restGB)
    : path(std::move(path)),
      repo(std::move(repo)),
      branch(std::move(branch)),
      merged(merged),
      changed(changed),
      untracked(untracked),
      lastChange(lastChange),
      created(created),
      inUse(inUse),
      builds(std::move(builds)),
      restGB(restGB) {
    // The parameter repo hides the field and was moved from above, so the name must come from
    // this->repo.
    project = lastComponent(this->repo);
}

std::string Worktree::name() const {
    auto parts = piecesOf(path, '/');
    return parts.empty() ? path : parts.back();
}

double Worktree::buildsGB() const {
    if (builds.empty()) return buildsTotalGB.value_or(0);
    double sum = 0;
    for (const BuildFolder& b : builds) sum += b.gb;
    return sum;
}

double Worktree::buildsPrivateGB() const {
    // A copy that dropped its build list answers from the saved totals: the private one, else the
    // allocated one, else 0.
    if (builds.empty()) return buildsPrivateTotalGB.value_or(buildsTotalGB.value_or(0));
    double sum = 0;
    for (const BuildFolder& b : builds) sum += b.freesGB();
    return sum;
}

bool Worktree::sizeMeasured() const {
    if (!restPrivateGB) return false;
    if (!builds.empty())
        return std::all_of(builds.begin(), builds.end(), [](const BuildFolder& b) { return b.privateGB.has_value(); });
    return buildsPrivateTotalGB.has_value() || !buildsTotalGB || *buildsTotalGB == 0;
}

Date Worktree::quietSince() const { return lastBuilt && *lastBuilt > lastChange ? *lastBuilt : lastChange; }

bool Worktree::finished(Date now) const {
    // The 1 that changed holds when git gave no answer fails here too. Exactly 3600 quiet seconds
    // pass, which matches the strict test in keptBecause.
    return merged && changed == 0 && !inUse && !locked && now - quietSince() >= Worktrees::quietSeconds;
}

bool Worktree::removable(Date now) const { return finished(now) && untracked == 0 && keep.empty(); }

bool Worktree::removableMovingData(Date now) const {
    // Entries in keep are allowed here, but not the no-answer mark: with it, nobody knows what
    // would have to be moved.
    return finished(now) && untracked == 0 && std::find(keep.begin(), keep.end(), Worktrees::noAnswer) == keep.end();
}

bool Worktree::onlyLaunchFileNew(Date now) const {
    return finished(now) && keep.empty() && untracked == 1 && newFiles &&
           *newFiles == std::vector<std::string>{Worktrees::launchFile} && (!releaseBuilds || releaseBuilds->empty());
}

std::optional<std::string> Worktree::holdReason(Date now, double within, const FilesChanged& filesChanged) const {
    // The recorded dates come first, so the file search runs only when none of them already holds
    // the worktree. A date in the future gives a negative age and holds it too.
    if (now - created < within) return "made " + Worktrees::ageText(created, now);
    if (lastBuilt && now - *lastBuilt < within) return "built or installed " + Worktrees::ageText(*lastBuilt, now);
    if (now - lastChange < within) return "changed " + Worktrees::ageText(lastChange, now);
    const auto when = filesChanged ? filesChanged(path, within, now) : WorkCards::recentFileChange(path, within, now);
    if (when) return "files in it changed " + Worktrees::ageText(*when, now);
    return std::nullopt;
}

std::vector<std::string> Worktree::keptBecause(Date now) const {
    std::vector<std::string> why;
    if (!merged) why.push_back("not merged yet");
    if (locked) why.push_back(locked->empty() ? "locked in git" : "locked in git: " + *locked);
    if (openIn) why.push_back("open in " + *openIn);
    if (runsInside) why.push_back(*runsInside + " runs inside");
    if (!openIn && !runsInside && inUse) why.push_back("in use");
    // Without git's answer the counts below mean nothing: changed is then 1 and would read as a
    // real change.
    if (std::find(keep.begin(), keep.end(), Worktrees::noAnswer) != keep.end()) {
        why.push_back("git didn't answer");
    } else {
        if (changed == 1)
            why.push_back("1 uncommitted change");
        else if (changed > 1)
            why.push_back(std::to_string(changed) + " uncommitted changes");
        if (releaseBuilds && !releaseBuilds->empty())
            why.push_back("its new " + Worktrees::entryHead(releaseBuilds->front()) +
                          " holds release files (.aab, .apk, .ipa or outputs/)");
        // Release entries are counted in untracked and were reported above, so they are taken off
        // here: 3 new entries with 1 release read as "2 new files".
        const std::int64_t n = untracked - static_cast<std::int64_t>(releaseBuilds ? releaseBuilds->size() : 0);
        if (n == 1 && newFiles && *newFiles == std::vector<std::string>{Worktrees::launchFile})
            why.push_back("only .claude/launch.json is new");
        else if (n == 1)
            why.push_back("1 new file");
        else if (n > 1)
            why.push_back(std::to_string(n) + " new files");
        if (!keep.empty()) {
            const std::string list =
                keep.size() <= 2 ? joined(keep, " and ")
                                 : keep[0] + ", " + keep[1] + " and " + std::to_string(keep.size() - 2) + " more";
            why.push_back("its " + list + " may exist nowhere else (Remove moves them to the Trash)");
        }
    }
    // quietSince is later than lastChange only when a build came after the last change, which
    // picks the wording.
    if (now - quietSince() < Worktrees::quietSeconds)
        why.push_back(quietSince() > lastChange ? "built or installed in the last hour" : "changed in the last hour");
    return why;
}

}  // namespace tolvar
