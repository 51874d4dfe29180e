#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"
#include "worktrees/WorktreeSafety.hpp"

namespace tolvar {

class Trash;
struct FoundJournal;

// What a worktree removal is doing, written before each of its steps into the helper's folder
// (0600, replaced whole), so that the next start can finish or undo a removal that a crash cut
// short. Paths are bytes: each value is written with "%" escapes for bytes outside printable
// ASCII, so a name that is not UTF-8 comes back as it was.
//
// Nothing in it is trusted whole: only the person's own regular file, 0600, named after its
// worktree, is read; where the worktree was set aside and where its data waited are worked out
// from the worktree's path, never read; the git record it names is touched only once it proves
// to be this worktree's.
struct RemovalJournal {
    enum class Step {
        settingAside,  // the worktree is about to be renamed to `aside()`
        movingData,    // its files git ignores are moving into `holder()`
        trashing,      // `holder()` is going to the Trash
        deleting,      // the data is in the Trash (`removal`), what is left of `aside()` goes for good
        deleted,       // the folder and git's record are gone; the removal still has to be told
    };

    Step step = Step::settingAside;
    std::string worktree;  // the worktree's own path
    std::string repo;
    std::string record;  // the repository's worktree entry for it
    WorktreeSafety::Removal removal;
    Date at{};  // when the removal began: the time of its Trash row
    // The worktree folder that was judged (device and inode); zero in journals written before it
    // was kept.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const RemovalJournal&) const = default;

    // Where the worktree is set aside while it goes, and where its data waits before the Trash:
    // both from the worktree's path, as the removal names them.
    std::string aside() const { return WorktreeSafety::asideFolder(worktree); }
    std::string holder() const { return WorktreeSafety::holderFolder(worktree); }

    // The folder of the journals: "worktree-removals" in the helper's folder.
    static std::string folder();
    // The journal of one worktree, named after a digest of its path.
    static std::string fileFor(const std::string& worktree);

    // Every "*.journal" left in the folder, in name order. Only the person's own regular file (not
    // a link), 0600, in the person's own private folder, whose name is the one its worktree gets,
    // gives a journal; any other is given with the reason it was refused.
    static std::vector<FoundJournal> all();

    std::string text() const;
    // None when the text is not a whole journal.
    static std::optional<RemovalJournal> parse(std::string_view text);

    // Written atomically (0600) before the step it names is taken.
    Outcome save() const;
    // Removes the worktree's journal: its removal was told.
    static Outcome clear(const std::string& worktree);
    // Moves a journal that was not acted on out of the way, never over another, so that no later
    // start tries it again: to its name + ".refused" (or ".unreadable"). `movedTo` gets its name.
    static Outcome setAside(const std::string& file, bool unreadable, std::string* movedTo);

    // What the start-up check did with the removal this journal tells of.
    struct Resumed {
        enum class End {
            finished,  // the worktree is gone; `removal` says what went where
            putBack,   // it is whole where it was
            kept,      // something stays where `words` say, untouched from here on
        };
        End end = End::kept;
        std::string words;  // its name and what became of it, for the one event of the start
    };
    // Finishes the removal when its data is in the Trash or its folder was being deleted, else puts
    // the worktree back as it was: its data back into it, the holder folder gone, the folder under
    // its own name. Deletes nothing but what is left of the set-aside worktree it proves to be the
    // one that was judged, and the git record that proves to be its own. A move to the Trash cut
    // short gets its row in the Trash ledger, or loses the ".trashinfo" its item never joined.
    // `savedAt`: when the journal was last written (the move to the Trash came after).
    Resumed resume(Trash& trash, std::int64_t savedAt);
};

// A journal left in the folder, as the start finds it.
struct FoundJournal {
    std::string file;
    std::optional<RemovalJournal> journal;  // none when it did not prove itself
    std::string refused;                    // why not, in words; empty when it did
    bool unreadable = false;                // it is not a journal at all (moved aside as unreadable)
    std::int64_t savedAt = 0;               // its modification time, in seconds
};

std::string_view stepWord(RemovalJournal::Step step);

// Why the git record a journal names may not be touched now; none when it proves to be its
// worktree's: it lies in the repository's own worktree entries, it names the worktree or its
// set-aside folder back, it holds the journal's commit, and no folder is at the worktree's path
// (a worktree made again there has a record of that name). `pinned` gets the record's identity.
std::optional<std::string> recordRefusal(const RemovalJournal& journal, std::uint64_t* device = nullptr,
                                         std::uint64_t* inode = nullptr);

}  // namespace tolvar
