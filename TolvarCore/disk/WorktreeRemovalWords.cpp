// What a worktree removal says: its card's words, its row in the notice file, its event and the
// line that makes the worktree again.
#include "disk/WorktreeRemoval.hpp"

#include "disk/FolderSize.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::WorktreeRemoval {

namespace {

// Builds the detail text of the notice row. The three states of `byUser` are told apart before it
// is dereferenced: absent, the user, or the program itself. `lines` is inserted as it comes,
// normally one removalLine, and the Trash sentence appears only when `moved` says files were set
// aside.
std::string removedWhy(std::optional<bool> byUser, bool moved, const std::string& lines) {
    return std::string(!byUser   ? "its removal finished after a stop cut it short"
                       : *byUser ? "removed by you from Tolvar"
                                 : "removed on its own") +
           ": merged into main, nothing changed or new, nothing running in it or with files open there, no live "
           "session. Each folder was deleted: its code is in git, and the command below makes it again" +
           (moved ? "; files git ignores that aren't caches were moved to the Trash first (Tolvar empties "
                    "them after 30 days, saying so a day before)"
                  : "") +
           ": " + lines +
           ". Each has a memory card in WORK-LOG.md, and branches and conversations are kept (`git worktree add "
           "<folder> <branch>` makes one again)";
}

}  // namespace

// Who asked for a removal; none when a removal cut short by a stop is finished at the next start
// (its journal does not say who asked, so the words don't claim it).
std::string byWhom(std::optional<bool> byUser) {
    // The empty case has to leave first, because the next line dereferences the optional.
    // removedEvent passes a plain bool, so this wording cannot appear in an event.
    if (!byUser) return "after a stop cut its removal short";
    return *byUser ? "by you" : "automatically";
}

// The card's words for a removal.
std::string cardWords(const WorktreeSafety::Removal& record, std::optional<bool> byUser) {
    // The bracket stays open until the optional remote has been added. With `byUser` true and
    // remote "origin" the words are "by you, deleted (its code is in git and at origin)".
    std::string words = byWhom(byUser) + ", deleted (its code is in git";
    if (record.remote) words += " and at " + *record.remote;
    words += ")";
    // The card shows only the folder's last component; removalLine holds the full path.
    if (record.dataFolder) words += "; its files git ignores went to the Trash as " + lastComponent(*record.dataFolder);
    return words;
}

// An empty list is no special case: the text then starts "Kept 0 merged worktree", so a caller
// that wants silence must check first.
std::string keptText(const std::vector<DiskJobs::Left>& left) {
    return "Kept " + std::to_string(left.size()) + " merged worktree" + DiskJobs::plural(left.size()) + ": " +
           DiskJobs::leftWords(left);
}

std::string removalLine(const Worktree& tree, const WorktreeSafety::Removal& record) {
    // The commit is cut to 12 characters for reading only, and a shorter one is taken whole. An
    // absent head reads "unknown".
    std::string line = tree.path + ": branch " + record.branch + ", last commit " +
                       (record.head ? record.head->substr(0, 12) : std::string("unknown"));
    if (record.remote) line += ", remote " + *record.remote;
    // The command gets the full head, absent or not, never the shortened one above.
    line += "; recreate: " + WorktreeSafety::recreate(tree.path, tree.repo, record.branch, record.head);
    if (record.dataFolder)
        line += "; files git ignores moved to the Trash at " + *record.dataFolder + ": " +
                WorktreeSafety::words(record.movedData, 12);
    // Without cleared builds the clause is left out, as with the remote and the moved data.
    if (!record.clearedBuilds.empty())
        line += "; build output deleted (it rebuilds): " + WorktreeSafety::words(record.clearedBuilds, 8);
    return line;
}

DiskJobs::Message removedRow(const Worktree& tree, const WorktreeSafety::Removal& record, std::optional<bool> byUser) {
    // The size covers build output and everything else in the tree. The row always speaks of one
    // worktree, so each removal needs its own row.
    const std::string size = freedWords(tree.buildsGB() + tree.restGB, std::nullopt);
    return DiskJobs::Message::notice("1 merged worktree (" + size + "): " + tree.name() + " (" + record.branch + ")",
                                     removedWhy(byUser, record.dataFolder.has_value(), removalLine(tree, record)));
}

DiskJobs::Message removedEvent(const Worktree& tree, const WorktreeSafety::Removal& record, bool byUser) {
    std::string text =
        "Removed the merged worktree " + tree.name() + " (" + record.branch + ") " + byWhom(byUser) +
        ": its code is in git; recreate: " + WorktreeSafety::recreate(tree.path, tree.repo, record.branch, record.head);
    if (record.dataFolder) text += "; its files git ignores went to the Trash as " + lastComponent(*record.dataFolder);
    return DiskJobs::Message::event(text);
}

}  // namespace tolvar::WorktreeRemoval
