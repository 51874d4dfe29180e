// At start: what becomes of the worktree removals a stop cut short, found by their journals.
#include <algorithm>

#include "disk/WorktreeRemoval.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "worktrees/RemovalJournal.hpp"

namespace tolvar::WorktreeRemoval {

// Each journal found is refused, finished, put back or kept. Finished and put back ones are
// cleared at the end of the loop, while refused and kept ones are set aside. The rows of finished
// removals come first in the result, followed by the one event.
DiskJobs::Messages resume(WorkCards& cards, const std::function<Outcome(const WorkCards&)>& save, Date now,
                          Trash& trash) {
    DiskJobs::Messages said;
    std::vector<std::string> finished;
    std::vector<std::string> back;
    std::vector<std::string> kept;
    // A journal not acted on (to the end) is moved out of the way, so no later start tries it again.
    auto setAside = [](const std::string& file, bool unreadable) {
        std::string movedTo;
        auto moved = RemovalJournal::setAside(file, unreadable, &movedTo);
        return moved.ok() ? "its journal kept as " + movedTo
                          : "its journal stays at " + file + " (" + moved.why() + ")";
    };
    for (auto& found : RemovalJournal::all()) {
        // There is nothing to resume here, so only the reason for the refusal and the place of the
        // file are told.
        if (!found.journal) {
            kept.push_back("a removal journal that was not acted on (" + found.refused +
                           "): nothing was done from it, " + setAside(found.file, found.unreadable));
            continue;
        }
        auto& journal = found.journal;
        auto resumed = journal->resume(trash, found.savedAt);
        switch (resumed.end) {
            case RemovalJournal::Resumed::End::finished: {
                // Rebuilt from the journal for the row and the line; the fields not set here, such
                // as sizes, keep their defaults.
                Worktree tree;
                tree.path = journal->worktree;
                tree.repo = journal->repo;
                tree.branch = journal->removal.branch;
                tree.head = journal->removal.head;
                // Marked and saved before the journal is cleared below, so the journal is not
                // dropped ahead of the card.
                cards.markRemoved({tree.path}, cardWords(journal->removal, std::nullopt), now);
                if (save) (void)save(cards);
                // A stop right after its row went out leaves the row to be written only once.
                const std::string line = removalLine(tree, journal->removal);
                // Looks for the line anywhere within a row's text, so a row with more words around
                // it still counts as written.
                const auto rows = Notices::load(Paths::notices());
                if (std::none_of(rows.begin(), rows.end(),
                                 [&](const auto& r) { return r.why.find(line) != std::string::npos; }))
                    said.push_back(removedRow(tree, journal->removal, std::nullopt));
                finished.push_back(resumed.words);
                break;
            }
            case RemovalJournal::Resumed::End::putBack: back.push_back(resumed.words); break;
            case RemovalJournal::Resumed::End::kept:
                kept.push_back(resumed.words + "; " + setAside(found.file, false));
                // Skips the clear below, since this journal was just dealt with by setAside.
                continue;
        }
        (void)RemovalJournal::clear(journal->worktree);
    }
    // Groups without entries are left out. Two finished and one undone read as "finished a; b.
    // undone c."
    std::vector<std::string> parts;
    if (!finished.empty()) parts.push_back("finished " + joined(finished, "; "));
    if (!back.empty()) parts.push_back("undone " + joined(back, "; "));
    if (!kept.empty()) parts.push_back("left " + joined(kept, "; "));
    if (!parts.empty())
        said.push_back(DiskJobs::Message::event("Worktree removals a stop cut short: " + joined(parts, ". ") + "."));
    return said;
}

}  // namespace tolvar::WorktreeRemoval
