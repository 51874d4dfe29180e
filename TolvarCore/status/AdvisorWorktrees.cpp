// The advisor's cards on finished worktrees and a waiting system update.
#include <algorithm>

#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "status/Advisor.hpp"
#include "status/Status.hpp"

namespace tolvar::Advisor {

namespace {

// Gives just the ending, and 0 takes the "s" as well: "1 other", "0 others".
std::string plural(long long n) { return n == 1 ? "" : "s"; }

// One item alone; more joined by ", " with " and " before the last.
std::string listed(const std::vector<std::string>& items) {
    // The early return also keeps end() - 1 and back() off an empty list. Three items give "a, b
    // and c".
    if (items.size() <= 1) return items.empty() ? "" : items[0];
    std::vector<std::string> head(items.begin(), items.end() - 1);
    return joined(head, ", ") + " and " + items.back();
}

}  // namespace

// Names some of the kept worktrees with their reasons and counts the others. kept is the full
// number and may be larger than rows, which holds those whose reason is known; with no rows at
// all, a general reason is given.
std::string keptWords(const std::vector<DiskReport::Kept>& rows, long long kept) {
    if (rows.empty())
        return std::to_string(kept) + " other" + plural(kept) +
               " with unmerged work, changes, new files, or files like .env or output/ that may exist nowhere else";
    // Up to 5 are all named. From 6 on 4 are, so with enough rows the tail stands for at least
    // two: 6 gives four names and "2 more". A negative count is taken as 0.
    const size_t wanted = kept < 6 ? static_cast<size_t>(std::max(0LL, kept)) : 4;
    // Rows can run out first: kept 5 with 3 rows names 3 and leaves "2 more".
    const size_t shown = std::min(wanted, rows.size());
    std::vector<std::string> items;
    for (size_t i = 0; i < shown; ++i) items.push_back(rows[i].name + " (" + rows[i].why + ")");
    const long long rest = kept - static_cast<long long>(shown);
    if (rest >= 1) {
        // A shared reason is claimed only if each kept worktree has a row and the unnamed rows
        // agree. This also guards rows[shown] below: with rest at least 1 and the two counts
        // equal, shown is a valid index.
        bool oneReason = kept == static_cast<long long>(rows.size());
        for (size_t i = shown; oneReason && i < rows.size(); ++i) oneReason = rows[i].why == rows[shown].why;
        items.push_back(std::to_string(rest) + " more" +
                        (oneReason ? " (" + rows[shown].why + ")" : " (`tolvar disk` says why for each)"));
    }
    return listed(items);
}

// Gives up to two cards, one for clearing packages and builds and one for removing whole
// worktrees, and none without a report. The same now goes to each question asked of the report, so
// both cards judge age at one moment.
std::vector<Suggestion> worktreeAdvice(const std::optional<DiskReport>& report, Date now) {
    std::vector<Suggestion> cards;
    if (!report) return cards;

    const std::vector<Worktree> finished = report->finished(now);
    // Two sums run side by side because freesText is given both, along with whether they rest on
    // measured sizes; one unmeasured worktree is enough to clear that flag.
    double takes = 0, frees = 0;
    bool measured = true;
    for (const Worktree& w : finished) {
        takes += w.buildsGB();
        frees += w.buildsPrivateGB();
        measured = measured && w.sizeMeasured();
    }
    // Under 0.1 GB in total there is no card. An empty list sums to 0 and stops here too, so the
    // "Biggest" list below has something to name.
    if (takes >= 0.1) {
        std::vector<Worktree> biggest = finished;
        // Sorts a copy, largest first; equal sizes keep the report's order.
        std::stable_sort(biggest.begin(), biggest.end(),
                         [](const Worktree& a, const Worktree& b) { return a.buildsGB() > b.buildsGB(); });
        std::vector<std::string> items;
        for (size_t i = 0; i < biggest.size() && i < 3; ++i)
            items.push_back(format("%@ %.1f GB", biggest[i].name(), biggest[i].buildsGB()));
        const long long n = static_cast<long long>(finished.size());
        cards.push_back(Suggestion{
            "wt-clear", "Packages and builds in " + std::to_string(n) + " finished worktree" + plural(n),
            "Their work is merged into main, nothing in them changed, nothing runs inside, and nothing was built or "
            "installed in them for an hour. Biggest: " +
                joined(items, ", ") + ". Code, branches and the conversations that made them stay.",
            freesText(takes, frees, measured),
            "Using one of these worktrees again needs its package install or a build first (a few minutes, mostly from "
            "the local cache).",
            Suggestion::Action::clearWorktrees(), Suggestion::Safety::safe});
    }

    const std::vector<Worktree> removable = report->removableMovingData(now);
    const long long n = static_cast<long long>(removable.size());
    if (n >= 1) {
        // The number that stays. The report's list and its own count can differ, so the larger is
        // used: 8 listed, a count of 10 and 3 removable leave 7.
        const long long k =
            std::max(static_cast<long long>(report->worktrees.size()), static_cast<long long>(report->worktreeCount)) -
            n;
        // These point into removable, which is const and outlives them, so the addresses stay
        // valid.
        std::vector<const Worktree*> withFiles;
        for (const Worktree& w : removable)
            if (!w.keep.empty()) withFiles.push_back(&w);

        std::string title = std::to_string(n) + " worktree" + (n == 1 ? " is" : "s are") + " merged";
        // Added when no removable worktree has files to keep: "1 worktree is merged and holds
        // nothing else", "2 worktrees are merged and hold nothing else".
        if (withFiles.empty()) title += " and hold" + std::string(n == 1 ? "s" : "") + " nothing else";

        std::string detail =
            "Each one's work is in main. Tolvar saves a memory card for each first (its PR, commits, files and "
            "conversations; in WORK-LOG.md), its conversation stays in Claude and its branch in git, so `git worktree "
            "add "
            "<folder> <branch>` makes it again for a fix.";
        if (!withFiles.empty()) {
            std::vector<std::string> items;
            // Names at most three worktrees with two files each, to keep the card short. withFiles
            // holds no empty keep list, so the brackets have content.
            for (size_t i = 0; i < withFiles.size() && i < 3; ++i) {
                const auto& keep = withFiles[i]->keep;
                std::vector<std::string> firstTwo(keep.begin(), keep.begin() + std::min<size_t>(2, keep.size()));
                items.push_back(withFiles[i]->name() + " (" + joined(firstTwo, ", ") + ")");
            }
            detail +=
                " Files git ignores that aren't caches go to the Trash first, at their own paths in a folder named "
                "after the worktree: " +
                joined(items, "; ") + ".";
        }
        if (k >= 1) {
            // Rows for worktrees offered for removal are dropped by name, so that none is told as
            // both going and kept. Fewer rows than k may be left, which keptWords allows for.
            std::vector<DiskReport::Kept> rows;
            for (const DiskReport::Kept& row : report->kept(now)) {
                const bool goes = std::any_of(removable.begin(), removable.end(),
                                              [&](const Worktree& w) { return w.name() == row.name; });
                if (!goes) rows.push_back(row);
            }
            detail += " Kept: " + keptWords(rows, k) + ".";
        }

        double total = 0, privateTotal = 0;
        bool allMeasured = true;
        for (const Worktree& w : removable) {
            // The whole folder goes, so the rest counts besides the builds. Where no private size
            // is known for the rest, its full size stands in.
            total += w.buildsGB() + w.restGB;
            privateTotal += w.buildsPrivateGB() + w.restPrivateGB.value_or(w.restGB);
            allMeasured = allMeasured && w.sizeMeasured();
        }
        cards.push_back(Suggestion{"wt-remove", std::move(title), std::move(detail),
                                   freesText(total, privateTotal, allMeasured),
                                   "The folders are deleted (their code is in git). Each is checked again first: still "
                                   "merged, nothing changed "
                                   "or new, nothing running or with files open there.",
                                   Suggestion::Action::removeWorktrees(), Suggestion::Safety::careful});
    }
    return cards;
}

std::vector<Suggestion> updateAdvice(const Status& status) {
    // An absent disk report, or an updateWaiting that is anything but true, gives no card.
    if (!status.disk || status.disk->updateWaiting != true) return {};
    const double free = status.system.diskFreeGB;
    // What the update holds is the gap between the two free figures: 50 GB free with 38 really
    // free gives 12. An unknown real figure gives 0, and a negative gap is raised to 0.
    const double held = std::max(0.0, free - status.system.diskRealFreeGB.value_or(free));
    // Below 1 GB no amount is named, neither in the detail nor as a gain.
    const bool named = held >= 1;
    std::string detail = named ? "It holds about " + gbWords(held) + " on the disk until it's installed or cancelled. "
                               : "It holds space on the disk until it's installed or cancelled. ";
    detail +=
        "The file manager counts that space as free, but nothing can be written there: install or cancel it to get "
        "the space back.";
    return {Suggestion{"macos-update", "A system update is waiting", std::move(detail),
                       named ? std::optional<std::string>("About " + gbWords(held)) : std::nullopt,
                       "Installing restarts the computer: save your work first. Tolvar doesn't install or cancel it; "
                       "the system settings do.",
                       Suggestion::Action::open(MacUpdate::settingsURL), Suggestion::Safety::careful}};
}

}  // namespace tolvar::Advisor
