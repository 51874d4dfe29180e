#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Outcome.hpp"
#include "worktrees/WorktreeSafety.hpp"

namespace tolvar {

// What a worktree removal is doing, written before each of its steps into the helper's folder
// (0600, replaced whole), so that the next start can finish or undo a removal that a crash cut
// short. Paths are bytes: each value is written with "%" escapes for bytes outside printable
// ASCII, so a name that is not UTF-8 comes back as it was.
struct RemovalJournal {
    enum class Step {
        settingAside,  // the worktree is about to be renamed to `aside`
        movingData,    // its files git ignores are moving into `holder`
        trashing,      // `holder` is going to the Trash
        deleting,      // the data is in the Trash (`removal`), what is left of `aside` goes for good
        deleted,       // the folder and git's record are gone; the removal still has to be told
    };

    Step step = Step::settingAside;
    std::string worktree;  // the worktree's own path
    std::string repo;
    std::string aside;   // where it is set aside while it goes
    std::string holder;  // the folder its data waits in before the Trash
    std::string record;  // the repository's worktree entry for it
    WorktreeSafety::Removal removal;

    bool operator==(const RemovalJournal&) const = default;

    // The folder of the journals: "worktree-removals" in the helper's folder.
    static std::string folder();
    // The journal of one worktree, named after a digest of its path.
    static std::string fileFor(const std::string& worktree);
    // Every journal left in the folder, in name order, with its path; one that does not read is
    // given as none with its path.
    static std::vector<std::pair<std::string, std::optional<RemovalJournal>>> all();

    std::string text() const;
    // None when the text is not a whole journal.
    static std::optional<RemovalJournal> parse(std::string_view text);

    // Written atomically (0600) before the step it names is taken.
    Outcome save() const;
    // Removes the worktree's journal: its removal was told.
    static Outcome clear(const std::string& worktree);

    // What the start-up check did with the removal this journal tells of.
    struct Resumed {
        enum class End {
            finished,  // the worktree is gone; `removal` says what went where
            putBack,   // it is whole where it was
            kept,      // it stays where `words` say, untouched from here on
        };
        End end = End::kept;
        std::string words;  // its name and what became of it, for the one event of the start
    };
    // Finishes the removal when its data is in the Trash or its folder was being deleted, else puts
    // the worktree back as it was: its data back into it, the holder folder gone, the folder under
    // its own name. Deletes nothing but what is left of the set-aside worktree it proves to be the
    // one that was judged.
    Resumed resume();
};

std::string_view stepWord(RemovalJournal::Step step);

}  // namespace tolvar
