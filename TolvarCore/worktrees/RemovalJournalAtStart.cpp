// At start: what a journal of a cut-short removal proves, and finishing or undoing that removal.
#include "cleanup/TolvarTrash.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "worktrees/RemovalJournal.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar {

namespace {

bool there(const std::string& path) { return fileInfo(path, false).has_value(); }

std::string withoutSlash(const std::string& entry) {
    return entry.ends_with("/") ? entry.substr(0, entry.size() - 1) : entry;
}

// Whether nothing but folders is left below `folder`.
bool onlyFolders(const std::string& folder) {
    bool only = true;
    auto look = folders::checkRemoval(folder, Paths::userHome(), [&](const std::string&, bool isFolder) {
        if (!isFolder) only = false;
    });
    return look.ok() && only;
}

}  // namespace

std::optional<std::string> recordRefusal(const RemovalJournal& j, std::uint64_t* device, std::uint64_t* inode) {
    const std::string& record = j.record;
    if (record.empty() || !record.starts_with("/")) return "the journal names no git record";
    // A worktree made again at its path has a record of the same name, which is its own now.
    if (there(j.worktree)) return "a folder is at " + j.worktree + " again";
    auto common = runGit(j.repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, Worktrees::gitSeconds);
    if (!common || common->empty()) return "git didn't say where the git folder of " + j.repo + " is";
    const auto entries = folders::realPath(joinPath(*common, "worktrees"));
    const auto above = folders::realPath(parentFolder(record));
    const std::string name = lastComponent(record);
    if (!entries || !above || *above != *entries || name.empty() || name == "." || name == "..")
        return "it is not one of the worktree entries of " + j.repo;
    const auto info = fileInfo(record, false);
    if (!info || info->kind != FileInfo::Kind::folder) return "it is not a folder";
    // It must name this worktree back, where it was or where it was set aside.
    auto named = readBounded(joinPath(record, "gitdir"), 64 * 1024, false);
    std::string back = named.ok() ? trimmed(named.bytes) : std::string();
    if (!back.empty() && !back.starts_with("/")) back = joinPath(record, back);
    const auto place = back.empty() ? std::nullopt : WorktreeSafety::placeOf(back);
    if (!place || (place != WorktreeSafety::placeOf(joinPath(j.worktree, ".git")) &&
                   place != WorktreeSafety::placeOf(joinPath(j.aside(), ".git"))))
        return "it belongs to " + (back.empty() ? std::string("no worktree") : parentFolder(back));
    if (!j.removal.head) return "the journal doesn't say which commit the worktree held";
    auto at =
        runGit(j.repo, {"--git-dir=" + record, "rev-parse", "--verify", "-q", "HEAD^{commit}"}, Worktrees::gitSeconds);
    if (!at || *at != *j.removal.head) return "it holds another commit than " + j.removal.head->substr(0, 12);
    if (device) *device = static_cast<std::uint64_t>(info->device);
    if (inode) *inode = static_cast<std::uint64_t>(info->inode);
    return std::nullopt;
}

RemovalJournal::Resumed RemovalJournal::resume(Trash& trash, std::int64_t savedAt) {
    using End = Resumed::End;
    const std::string name = lastComponent(worktree);
    const std::string aside = this->aside();
    const std::string holder = this->holder();
    const std::string inTrash =
        removal.dataFolder ? "; its files git ignores are in the Trash as " + lastComponent(*removal.dataFolder) : "";
    // The set-aside folder is the worktree that was judged (journals that predate its identity
    // rely on the checks of the worktree itself).
    auto asideJudged = [&]() {
        if (device == 0 && inode == 0) return true;
        auto now = fileInfo(aside, false);
        return now && now->kind == FileInfo::Kind::folder && static_cast<std::uint64_t>(now->device) == device &&
               static_cast<std::uint64_t>(now->inode) == inode;
    };
    const std::string notJudged = " (it is not the folder that was set aside)";

    // Its data back from the holder folder into the set-aside worktree; the words for what stays.
    auto dataBack = [&]() -> std::string {
        if (!there(holder)) return {};
        std::vector<std::string> stayed;
        const bool into = there(aside) && asideJudged();
        for (auto it = removal.movedData.rbegin(); it != removal.movedData.rend(); ++it) {
            const std::string from = joinPath(holder, withoutSlash(it->path));
            if (!there(from)) continue;
            if (!into || !renameWithoutReplacing(from, joinPath(aside, withoutSlash(it->path))).ok())
                stayed.push_back(it->path);
        }
        if (stayed.empty() && onlyFolders(holder) && folders::removeItem(holder, Paths::userHome()).ok()) return {};
        return "; " + joined(stayed, ", ") + (stayed.empty() ? "" : " ") + "kept in " + holder;
    };
    auto putBack = [&](const std::string& more) -> Resumed {
        if (!there(aside)) {
            if (there(worktree)) return {End::putBack, name + " put back (nothing had moved)" + more};
            return {End::kept, name + ": neither it nor " + aside + " is there" + more};
        }
        if (!asideJudged()) return {End::kept, name + ": " + aside + " was left as it is" + notJudged + more};
        if (there(worktree))
            return {End::kept, name + " kept at " + aside + " (something else is at " + worktree + ")" + more};
        if (auto moved = renameWithoutReplacing(aside, worktree); !moved.ok())
            return {End::kept, name + " kept at " + aside + " (" + moved.why() + ")" + more};
        return {End::putBack, name + " put back, whole" + more};
    };
    // What is left of the set-aside folder goes only while it is still the worktree that was
    // judged, and git's record of it only once it proves to be this worktree's.
    auto finish = [&](const std::string& more) -> Resumed {
        if (there(aside)) {
            if (!asideJudged()) return {End::kept, name + ": " + aside + " was left as it is" + notJudged + more};
            if (there(worktree))
                return {End::kept, name + ": what is left of it stays at " + aside + " (a folder is at " + worktree +
                                       " again)" + more};
            if (!folders::list(aside).empty()) {
                std::string rec;
                if (auto other = WorktreeSafety::notTheWorktree(aside, repo, removal.head, &rec, worktree))
                    return {End::kept, name + " kept at " + aside + " (" + *other + ")" + more};
                if (rec != record && folders::realPath(rec) != folders::realPath(record))
                    return {End::kept, name + " kept at " + aside + " (its git record moved)" + more};
            }
            std::optional<folders::Identity> pinned;
            if (device != 0 || inode != 0) pinned = folders::Identity{device, inode};
            if (auto deleted = folders::removeItem(aside, Paths::userHome(), pinned); !deleted.ok())
                return {End::kept, name + ": what is left of it stays at " + aside + " (" + deleted.why() + ")" + more};
        }
        if (!record.empty() && there(record)) {
            std::uint64_t recordDevice = 0;
            std::uint64_t recordInode = 0;
            if (auto why = recordRefusal(*this, &recordDevice, &recordInode))
                return {End::kept, name + ": its git record " + record + " was left as it is (" + *why + ")" + more};
            if (auto gone =
                    folders::removeItem(record, Paths::userHome(), folders::Identity{recordDevice, recordInode});
                !gone.ok())
                return {End::kept, name + ": its git record stays at " + record + " (" + gone.why() + ")" + more};
        }
        return {End::finished, name + " removed" + more};
    };

    switch (step) {
        case Step::settingAside: return putBack(inTrash);
        case Step::movingData: return putBack(dataBack());
        case Step::trashing: {
            // The move may have been cut short on either side of its rename: an item that went
            // gets its row in the ledger, information written for one that never went is removed.
            std::int64_t bytes = 0;
            for (const auto& k : removal.movedData) bytes += k.bytes;
            auto placed = TolvarTrash::recoverMove(trash, holder, static_cast<std::time_t>(savedAt - 1),
                                                   WorktreeSafety::dataWhat(worktree), bytes, at);
            if (there(holder)) return putBack(dataBack());
            if (placed.empty())
                return {End::kept, name + " kept at " + aside + " (its files git ignores were going to the Trash as " +
                                       lastComponent(holder) + " and are not found there)"};
            // The data is safe in the Trash: the rest goes.
            removal.dataFolder = placed.back();
            return finish("; its files git ignores are in the Trash as " + lastComponent(placed.back()));
        }
        case Step::deleting: return finish(inTrash);
        case Step::deleted: return {End::finished, name + " removed" + inTrash};
    }
    return {End::kept, name + " kept"};
}

}  // namespace tolvar
