/*
 * Finishes or undoes a worktree removal that was cut short, going by the step its journal
 * recorded. The undoing path first moves data from the holder folder into the set-aside folder,
 * then renames that folder to the worktree's path. The finishing path deletes what is left of the
 * set-aside folder and then git's record. Each helper's words are passed on as a suffix, so the
 * single result tells where everything ended up.
 */
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "worktrees/RemovalJournal.hpp"

namespace tolvar {

namespace {

bool there(const std::string& path) { return fileInfo(path, false).has_value(); }

// Turns an entry such as "build/" into "build", so that the rename names the folder itself; other
// entries come back unchanged.
std::string withoutSlash(const std::string& entry) {
    return entry.ends_with("/") ? entry.substr(0, entry.size() - 1) : entry;
}

// Whether nothing but folders is left below `folder`.
bool onlyFolders(const std::string& folder) {
    bool only = true;
    // A walk that fails counts as "no", so the caller keeps the folder.
    auto look = folders::checkRemoval(folder, Paths::userHome(), [&](const std::string&, bool isFolder) {
        if (!isFolder) only = false;
    });
    return look.ok() && only;
}

}  // namespace

RemovalJournal::Resumed RemovalJournal::resume() {
    using End = Resumed::End;
    const std::string name = lastComponent(worktree);
    // Starts with "; " because it is appended to a finished sentence; it stays empty when no data
    // folder was recorded.
    const std::string inTrash =
        removal.dataFolder ? "; its files git ignores are in the Trash as " + lastComponent(*removal.dataFolder) : "";

    // Its data back from the holder folder into the set-aside worktree; the words for what stays.
    auto dataBack = [&]() -> std::string {
        if (!there(holder)) return {};
        std::vector<std::string> stayed;
        for (auto it = removal.movedData.rbegin(); it != removal.movedData.rend(); ++it) {
            const std::string from = joinPath(holder, withoutSlash(it->path));
            // An entry missing from the holder is passed over without being reported as left
            // behind.
            if (!there(from)) continue;
            // Whatever already has that name in the worktree wins; the moved copy then waits in
            // the holder and is named in the words.
            if (!renameWithoutReplacing(from, joinPath(aside, withoutSlash(it->path))).ok()) stayed.push_back(it->path);
        }
        // A file that is not on the list also keeps the holder, since only bare folders may be
        // deleted here.
        if (stayed.empty() && onlyFolders(holder) && folders::removeItem(holder, Paths::userHome()).ok()) return {};
        return "; " + joined(stayed, ", ") + (stayed.empty() ? "" : " ") + "kept in " + holder;
    };
    auto putBack = [&](const std::string& more) -> Resumed {
        if (!there(aside)) {
            // The journal is written before its step, so the rename may never have happened.
            if (there(worktree)) return {End::putBack, name + " put back (nothing had moved)" + more};
            return {End::kept, name + ": neither it nor " + aside + " is there" + more};
        }
        if (there(worktree))
            return {End::kept, name + " kept at " + aside + " (something else is at " + worktree + ")" + more};
        if (auto moved = renameWithoutReplacing(aside, worktree); !moved.ok())
            return {End::kept, name + " kept at " + aside + " (" + moved.why() + ")" + more};
        return {End::putBack, name + " put back, whole" + more};
    };
    // What is left of the set-aside folder goes only while it is still the worktree that was judged.
    auto finish = [&](const std::string& more) -> Resumed {
        if (there(aside)) {
            const bool empty = folders::list(aside).empty();
            if (!empty) {
                std::string rec;
                if (auto other = WorktreeSafety::notTheWorktree(aside, repo, removal.head, &rec, worktree))
                    return {End::kept, name + " kept at " + aside + " (" + *other + ")" + more};
                // Two spellings of one folder, say through a link, still count as the same record.
                if (rec != record && folders::realPath(rec) != folders::realPath(record))
                    return {End::kept, name + " kept at " + aside + " (its git record moved)" + more};
            }
            if (auto deleted = folders::removeItem(aside, Paths::userHome()); !deleted.ok())
                return {End::kept, name + ": what is left of it stays at " + aside + " (" + deleted.why() + ")" + more};
        }
        if (!record.empty() && there(record)) (void)folders::removeItem(record, Paths::userHome());
        return {End::finished, name + " removed" + more};
    };

    switch (step) {
        case Step::settingAside: return putBack(inTrash);
        // The data goes back first, while the folder still has its set-aside name.
        case Step::movingData: return putBack(dataBack());
        case Step::trashing:
            if (there(holder)) return putBack(dataBack());
            // The holder went to the Trash before the stop: the data is safe there, the rest goes.
            if (!removal.dataFolder) removal.dataFolder = holder;
            return finish("; its files git ignores are in the Trash as " + lastComponent(holder));
        case Step::deleting: return finish(inTrash);
        case Step::deleted: return {End::finished, name + " removed" + inTrash};
    }
    return {End::kept, name + " kept"};
}

}  // namespace tolvar
