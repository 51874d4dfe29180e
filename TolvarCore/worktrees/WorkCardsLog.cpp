// The work log "WORK-LOG.md": one entry per memory card, then the other work of the folder cards.
#include <algorithm>
#include <ctime>

#include "foundation/Text.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

using Kind = WorkCard::Conversation::Kind;

constexpr const char* leftQuote = "\u201C";
constexpr const char* rightQuote = "\u201D";

// The date in the local zone by a strftime pattern; empty for a date the calendar cannot hold.
std::string localText(Date d, const char* pattern) {
    auto tm = localCalendar(d);
    if (!tm) return {};
    char buffer[64];
    // strftime returns 0 when the text does not fit, which gives an empty string. The patterns
    // used here need far less than 64 bytes: "2024-05-01 09:30" takes 16.
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &*tm);
    return std::string(buffer, n);
}

std::string day(Date d) { return localText(d, "%Y-%m-%d"); }
std::string minute(Date d) { return localText(d, "%Y-%m-%d %H:%M"); }

// A line break inside a title, commit subject or report would end the Markdown heading or list
// item it stands in.
std::string flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string ticked(const std::string& text) { return "`" + text + "`"; }

// At most `shown` entries joined with "; ", then how many more.
std::string listed(const std::vector<std::string>& items, std::size_t shown) {
    std::vector<std::string> first;
    for (std::size_t i = 0; i < items.size() && i < shown; ++i) first.push_back(flat(items[i]));
    std::string out = joined(first, "; ");
    // With 13 items and `shown` at 10, ten are joined and "; and 3 more" follows. No items give an
    // empty string, which is why callers test for that before writing the label.
    if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
    return out;
}

// One conversation's line, and the app session's last report under it. `openInApp` adds the
// memory cards' hint that an app session opens in the Claude app.
std::string conversationLines(const WorkCard::Conversation& c, const std::string& folder, bool openInApp) {
    std::string out;
    // An app session has no resume command in its line; the id is printed instead, and the
    // function returns before the other kinds are handled.
    if (c.kind == Kind::claudeApp) {
        out += std::string("- Claude app session ") + leftQuote + c.title + rightQuote + " (" + c.id +
               "), last active " + day(c.lastActive);
        if (c.archived) out += ", archived";
        if (openInApp) out += "; open it in the Claude app";
        out += "\n";
        // Indented by two spaces so that Markdown nests the report under its session.
        if (c.summary) out += "  - Last report: " + flat(*c.summary) + "\n";
        return out;
    }
    out += "- " + c.label() + " " + leftQuote + c.title + rightQuote + ", last active " + day(c.lastActive);
    // The command depends on the folder passed in, so memory cards and folder cards hand over
    // their own path. Without a command, an agent session with a known app names that app;
    // otherwise the line ends after the date.
    if (auto resume = c.resumeIn(folder))
        out += ": " + ticked(*resume);
    else if (c.kind == Kind::agent && c.app)
        out += "; open the folder in " + *c.app;
    return out + "\n";
}

}  // namespace

// Builds the text without writing it anywhere. Cards come out in the order they are stored, so the
// "newest first" in the heading rests on the sort done by update().
std::string WorkCards::workLog() const {
    std::string out =
        "# Work log (kept by Tolvar)\n\n"
        "One entry for every coding worktree whose work was merged, newest first: what was built, its PR, the "
        "branch's commits and files, and the conversations that made it. Tolvar writes an entry before it removes a "
        "worktree, and keeps it after.\n\n"
        "**For AI agents:** to answer \"what did we build for X, and why\", search this file, then read the PR or "
        "the conversation it names. To work on one again, recreate its worktree with the command under it, never into "
        "a folder that exists.\n\n";
    for (const WorkCard& c : cards) {
        out += "## " + flat(c.title()) + "\n\n";
        // Project and branch are there for each card; the pull request and merge date join when
        // known, so no empty commas appear.
        std::vector<std::string> summary{c.project + ", branch " + ticked(c.branch)};
        if (c.pr) summary.push_back("PR #" + std::to_string(c.pr->number) + (c.pr->url ? " (" + *c.pr->url + ")" : ""));
        if (c.mergedAt) summary.push_back("merged " + day(*c.mergedAt));
        out += "- " + joined(summary, ", ") + "\n";
        out += "- Folder: " + ticked(c.path);
        if (c.removed) out += ", removed by Tolvar " + c.removedHow.value_or("") + " on " + day(*c.removed);
        out += "\n";
        if (c.skipped)
            out += "- Tolvar " + c.skipped->what + " (" + minute(c.skipped->at) + "): " + c.skipped->why + "\n";
        // Twelve characters are enough to find the commit; a shorter or empty head is printed as
        // it is.
        out += "- Last commit: " + ticked(c.head.substr(0, 12));
        if (c.mergeCommit) out += ", merge " + ticked(c.mergeCommit->substr(0, 12));
        out += "\n";
        if (!c.commits.empty()) out += "- Commits: " + listed(c.commits, 10) + "\n";
        // fileCount is the total of the diff, while `files` is a shortened list. The min keeps the
        // end of the range inside that list when it holds fewer than 12 names.
        if (c.fileCount > 0) {
            std::vector<std::string> first(c.files.begin(),
                                           c.files.begin() + std::min<std::size_t>(c.files.size(), 12));
            out += "- Files: " + std::to_string(c.fileCount) + " changed, +" + std::to_string(c.added) + " \u2212" +
                   std::to_string(c.deleted) + ": " + joined(first, ", ");
            // Tests the total, not the names at hand: with 30 files changed, the line says 30,
            // names 12 and ends in an ellipsis.
            if (c.fileCount >= 13) out += ", \u2026";
            out += "\n";
        }
        for (const WorkCard::Conversation& v : c.shown()) out += conversationLines(v, c.path, true);
        // The disk is looked at as well as the card, so a folder deleted by other means also gets
        // its command.
        if (c.removed || !c.folderExists()) out += "- Recreate: " + c.recreateText() + "\n";
        out += "\n";
    }
    return out + otherWork(folders);
}

std::string WorkCards::otherWork(const std::vector<FolderCard>& folders) {
    // No folder cards, no heading: the log then ends after the memory cards.
    if (folders.empty()) return {};
    std::string out =
        "# Other work: main checkouts, branches and folders\n\n"
        "Work done outside worktrees, newest first: in a repository's own checkout (on main or a feature branch) or "
        "in a folder without git (docs, notes). Tolvar never removes these folders; this is only a record of what "
        "was worked on and how to continue.\n\n";
    for (const FolderCard& f : folders) {
        out += "## " + flat(f.title()) + "\n\n";
        out += "- " + ticked(f.path) + ", " + f.place() + ", worked on " + day(f.firstActive);
        // Days are compared as printed, in local time, so work from 09:00 to 17:00 on one day
        // shows a single date.
        if (day(f.lastActive) != day(f.firstActive)) out += " to " + day(f.lastActive);
        out += "\n";
        if (!f.commits.empty()) out += "- Commits since: " + listed(f.commits, 10) + "\n";
        if (f.uncommitted > 0)
            out += "- " + std::to_string(f.uncommitted) + (f.uncommitted == 1 ? " file" : " files") +
                   " changed and not committed (when last looked)\n";
        const auto shown = f.shown();
        // Writes up to 12 conversations without the hint to open the Claude app. With 15 of them,
        // 12 lines are followed by "and 3 more".
        for (std::size_t i = 0; i < shown.size() && i < 12; ++i) out += conversationLines(shown[i], f.path, false);
        if (shown.size() > 12) out += "- and " + std::to_string(shown.size() - 12) + " more conversations\n";
        out += "\n";
    }
    return out;
}

}  // namespace tolvar
