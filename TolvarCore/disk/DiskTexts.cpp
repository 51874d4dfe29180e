/*
 * Turns disk figures already measured into growth rows and the sentences a person reads.
 * diskGrowth compares present sizes with earlier history entries and returns rows sorted largest
 * first. diskCauseText and diskForecastText read rows of that same type back from the report and
 * take front() as the leading one, so their wording depends on that order. Ages are seconds
 * counted back from the `now` passed in, and sizes are GB.
 */
#include "disk/DiskTexts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "drill/GrowthLeavesText.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

// An entry exactly this old already serves as a baseline; a younger one would show too short a
// stretch.
constexpr double minimumAge = 3600;
// Counted from the report's own time, not from the `since` of its rows: after six hours the stored
// recent rows are no longer quoted.
constexpr double recentWithinAge = 21'600;
// Inclusive: 7.0 days left still gives a forecast, 7.1 gives none.
constexpr double forecastDays = 7;

// Holds references into the report's spots and the groups, so a candidate must not outlive either;
// diskGrowth keeps them within one call.
struct Candidate {
    const std::string& name;
    const std::string& path;
    double gb;
};

// The two build kinds holding the most, largest first; kinds of equal size in the order first seen.
std::string biggestKinds(const std::vector<BuildFolder>& builds) {
    // A vector searched in line keeps the order of first sight, which the stable sort then
    // preserves for ties. Builds A 2 GB, B 3 GB, A 2 GB add up to A 4 and B 3, giving "A, B".
    std::vector<std::pair<std::string, double>> kinds;
    for (const auto& build : builds) {
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == build.kind; });
        if (it == kinds.end())
            kinds.emplace_back(build.kind, build.gb);
        else
            it->second += build.gb;
    }
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> names;
    for (const auto& kind : kinds) {
        if (names.size() == 2) break;
        names.push_back(kind.first);
    }
    return joined(names, ", ");
}

// Explains one grown place by the worktrees directly inside it. `since` is the time of the
// baseline it was compared with, so "new" means created after that snapshot. Nothing comes back
// when no worktree is new and none is large enough to name.
std::optional<std::string> growthNote(const std::vector<const Worktree*>& worktrees, Date since) {
    std::vector<std::string> parts;
    const auto made =
        std::count_if(worktrees.begin(), worktrees.end(), [&](const Worktree* w) { return w->created > since; });
    if (made > 0) parts.push_back(std::to_string(made) + " new worktree" + (made == 1 ? "" : "s"));
    if (!worktrees.empty()) {
        const Worktree* biggest = worktrees.front();
        for (const Worktree* w : worktrees) {
            // The strict comparison keeps the first of equally large worktrees, so the text
            // doesn't depend on anything but the report's order.
            if (w->gb() > biggest->gb()) biggest = w;
        }
        if (biggest->gb() >= 1) {
            std::string part = format("biggest %@ %.1f GB", biggest->name(), biggest->restGB + biggest->buildsGB());
            // Build output below half a GB is left out of the note, since it would explain little
            // of the size.
            if (biggest->buildsGB() >= 0.5)
                part += format(", %.1f GB of it build output (%@)", biggest->buildsGB(), biggestKinds(biggest->builds));
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) return std::nullopt;
    return joined(parts, "; ");
}

}  // namespace

std::vector<DiskReport::Growth> diskGrowth(const DiskReport& report, const std::vector<DiskReport::Group>& groups,
                                           const std::vector<DiskHistory::Entry>& history, double within, Date now) {
    std::vector<Candidate> candidates;
    for (const auto& spot : report.spots) candidates.push_back({spot.name, spot.path, spot.gb});
    for (const auto& group : groups) candidates.push_back({group.name, group.path, group.gb});

    // Points into `history` and keeps its order. An entry dated after `now` has a negative age and
    // drops out at the lower limit.
    std::vector<const DiskHistory::Entry*> baselines;
    for (const auto& entry : history) {
        const double age = now - entry.at;
        if (age <= within && age >= minimumAge) baselines.push_back(&entry);
    }

    std::vector<DiskReport::Growth> rows;
    for (const auto& candidate : candidates) {
        // Each candidate looks for its own baseline, because an entry may lack its path. The first
        // usable entry that has it wins, so the order of `history` decides which snapshot is
        // compared: oldest first gives the longest stretch.
        auto baseline = std::find_if(baselines.begin(), baselines.end(),
                                     [&](const DiskHistory::Entry* e) { return e->sizes.count(candidate.path) > 0; });
        // A place without an earlier size is skipped rather than reported as having grown from
        // zero.
        if (baseline == baselines.end()) continue;
        const DiskHistory::Entry& entry = **baseline;
        const double grew = candidate.gb - entry.sizes.at(candidate.path);
        // Written as a negation so that a NaN difference is dropped too. 12.4 GB now against 11.6
        // GB then is 0.8 and gives no row.
        if (!(grew >= 1)) continue;
        std::vector<const Worktree*> inside;
        for (const auto& w : report.worktrees) {
            if (parentFolder(w.path) == candidate.path) inside.push_back(&w);
        }
        rows.push_back(DiskReport::Growth{candidate.name, grew, entry.at, growthNote(inside, entry.at)});
    }
    // Rows of equal growth stay in candidate order, spots before groups.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.gb > b.gb; });
    return rows;
}

// Builds up to two independent sentences: one on growth, one on device support folders. Each piece
// added here starts with a space, so they join without further separators.
std::string diskCauseText(const std::optional<DiskReport>& report, Date now) {
    if (!report) return {};
    std::string text = growthLeavesText(report->drill, now);

    // The recent rows are a fallback, used when the drill has no sentence of its own, so the same
    // growth isn't told twice.
    if (text.empty() && now - report->at <= recentWithinAge && report->recent) {
        std::vector<const DiskReport::Growth*> rows;
        for (const auto& row : *report->recent) {
            if (rows.size() == 3) break;
            // A row under 1 GB is passed over without using up one of the three places.
            if (row.gb >= 1) rows.push_back(&row);
        }
        if (!rows.empty()) {
            // One time span stands for all the listed rows, taken from the first of them. A
            // `since` 9,720 seconds back is 2.7 hours and reads "3 hours"; a rounded value below 2
            // reads "1 hour".
            const double hours = roundAway((now - rows.front()->since) / 3600);
            std::vector<std::string> parts;
            for (const auto* row : rows) parts.push_back(row->name + " +" + gbWords(row->gb));
            text += " Grew in the last " + (hours >= 2 ? format("%.0f hours", hours) : std::string("1 hour")) + ": " +
                    joined(parts, ", ") + ".";
        }
    }

    if (report->oldDeviceSupport) {
        std::vector<const DeviceSupportFolder*> old;
        double gb = 0;
        for (const auto& folder : *report->oldDeviceSupport) {
            // Small folders are left out of both the sum and the list, so the total matches the
            // folders named or counted under "more".
            if (!folder.older || folder.gb < 0.5) continue;
            old.push_back(&folder);
            gb += folder.gb;
        }
        if (!old.empty()) {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < old.size() && i < 3; ++i) names.push_back(old[i]->name);
            std::string list = joined(names, ", ");
            // Five folders give three names and "and 2 more"; exactly three give no suffix.
            if (old.size() >= 4) list += " and " + std::to_string(old.size() - 3) + " more";
            text += " Xcode's iPhone support files for older iOS versions take " + gbWords(gb) +
                    " and aren't used any more (" + list + "). Xcode copies them again if that iPhone ever needs them.";
        }
    }
    return text;
}

std::optional<std::string> diskForecastText(const DiskReport& report, double freeGB, Date now) {
    // The rate and the days left are both quoted below, so without either there is no forecast.
    if (!report.fillPerDay || !report.daysLeft || *report.daysLeft > forecastDays) return std::nullopt;
    const double daysLeft = *report.daysLeft;
    // 0.4 days reads "a day", 3.6 reads "4 days".
    const std::string days = daysLeft < 1 ? std::string("a day") : format("%.0f days", roundAway(daysLeft));
    std::string text = format("The disk is filling about %.0f GB a day: %.0f GB free, so it's full in about %@.",
                              *report.fillPerDay, freeGB, days);
    if (!report.growth.empty()) {
        // Takes the first row as the biggest, which holds for rows in the order diskGrowth
        // returns.
        const auto& biggest = report.growth.front();
        text += format(" Biggest growth: %@ (+%.0f GB%@).", biggest.name, biggest.gb,
                       biggest.note ? ", " + *biggest.note : std::string());
    }
    // Two sums over the finished worktrees: what their builds take, and the part not shared with
    // other copies. Deleting a shared copy gives back no shared blocks, so the private sum is the
    // one quoted as freeable.
    double builds = 0, buildsPrivate = 0;
    for (const auto& w : report.finished(now)) {
        builds += w.buildsGB();
        buildsPrivate += w.buildsPrivateGB();
    }
    // 5 GB of builds with 0.3 GB private gives no offer, since removing them would hardly raise
    // free space.
    if (builds >= 1 && buildsPrivate >= 0.5)
        text += format(
            " Tolvar can free at least %.1f GB safely: packages and builds in finished worktrees (config.json: "
            "tidy.worktreeBuilds set to auto).",
            buildsPrivate);
    return text;
}

// The leading count covers all names, even where the list itself is shortened. An empty `names`
// still produces a sentence, so the caller decides whether there is anything to tell.
std::string launchFileText(const std::vector<std::string>& names) {
    const std::size_t n = names.size();
    std::string list = joinedWithMore(names, 4);
    const bool one = n == 1;
    return std::to_string(n) + " merged worktree" + (one ? " is" : "s are") + " kept only because " +
           (one ? "it has" : "each has") + " a new " + Worktrees::launchFile + " " +
           "(the Claude app's settings for previewing an app): " + list +
           ". Tolvar doesn't delete it. If you don't need it, delete it and Tolvar can remove " +
           (one ? "the worktree" : "them") + ".";
}

}  // namespace tolvar
