// Setting a worktree aside and deleting it: its ignored data to the Trash, the set-aside folder looked at again for
// programs and changes, then deleted, or put back whole.

#include <algorithm>
#include <map>

#include "cleanup/TolvarTrash.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/ItemCheck.hpp"
#include "platform/PathNames.hpp"
#include "platform/Trash.hpp"
#include "worktrees/RemovalJournal.hpp"
#include "worktrees/WorktreeSafety.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::WorktreeSafety {

namespace {

std::string withoutSlash(const std::string& entry) {
    return entry.ends_with("/") ? entry.substr(0, entry.size() - 1) : entry;
}

void largestFirst(std::vector<Kept>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Kept& a, const Kept& b) { return a.bytes > b.bytes; });
}

// The items moved into the holder so far, as (place in the worktree, place in the holder).
using Moves = std::vector<std::pair<std::string, std::string>>;

// Puts the moved items back, the last moved first, while `into` (the set-aside folder) is the one
// they came from; what could not go back stays in the holder, which is then kept. The words for
// what stayed, empty when everything went back.
std::string moveBack(const Moves& moves, const std::string& holder, bool into) {
    std::vector<std::string> stayed;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (!into || !renameWithoutReplacing(it->second, it->first).ok()) stayed.push_back(it->second);
    if (stayed.empty()) {
        (void)folders::removeItem(holder, Paths::userHome());
        return {};
    }
    return "; " + joined(stayed, ", ") +
           (stayed.size() == 1 ? " couldn't be put back and is still there"
                               : " couldn't be put back and are still there");
}

// A repository of its own inside the worktree: where it lies (relative, ending in "/") and whether
// it has a ".git" (a worktree or a repository with its working files) rather than being bare.
struct Repository {
    std::string path;
    bool dotGit = false;
    bool worktree = false;  // its ".git" is a file: a linked worktree (or a submodule's)
    bool operator<(const Repository& o) const { return path < o.path; }
};

// The repositories, outermost only.
std::vector<Repository> outermost(std::vector<Repository> repositories) {
    std::sort(repositories.begin(), repositories.end());
    std::vector<Repository> out;
    for (auto& r : repositories)
        if (std::none_of(out.begin(), out.end(), [&](const Repository& o) { return r.path.starts_with(o.path); }))
            out.push_back(std::move(r));
    return out;
}

// Folders that hold what a bare repository is made of: a file "HEAD" and the folders "objects"
// and "refs", whatever the folder is called.
class BareRepositories {
public:
    void met(const std::string& relative, bool folder) {
        const std::string name = lastComponent(relative);
        const std::size_t slash = relative.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
        int bit = name == "HEAD" && !folder ? 1 : name == "objects" && folder ? 2 : name == "refs" && folder ? 4 : 0;
        if (bit) parts_[parent] |= bit;
    }
    std::vector<std::string> found() const {
        std::vector<std::string> out;
        for (const auto& [folder, bits] : parts_)
            if (bits == 7) out.push_back(folder);
        return out;
    }

private:
    std::map<std::string, int> parts_;
};

// The ignored entry that holds a relative path ("x/y/"), none when git does not ignore it.
std::optional<std::string> ignoredEntryOf(const std::string& relative, const std::vector<std::string>& entries) {
    for (const auto& e : entries)
        if (e.ends_with("/") ? relative.starts_with(e) : relative == e + "/") return e;
    return std::nullopt;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : folders::list(folder)) names.push_back(e.name);
    return names;
}

// What a removal that stopped part-way took from the folder (the names it held before that are
// gone), in words.
std::string wentWords(const std::vector<std::string>& before, const std::string& folder) {
    const auto after = namesIn(folder);
    std::vector<std::string> gone;
    for (const auto& name : before)
        if (!std::binary_search(after.begin(), after.end(), name)) gone.push_back(name);
    if (gone.empty()) return "; nothing in it had gone yet";
    std::vector<std::string> shown(gone.begin(), gone.begin() + static_cast<long>(std::min<size_t>(gone.size(), 4)));
    std::string text = "; deleted before it stopped: " + joined(shown, ", ");
    if (gone.size() > 4) text += " and " + std::to_string(gone.size() - 4) + " more";
    return text;
}

// What is left of a worktree folder a removal stopped in, in words.
std::string leftWords(const std::string& worktree) {
    auto entries = folders::list(worktree);
    if (entries.empty()) return "";
    std::vector<std::string> names;
    bool git = false;
    for (const auto& e : entries) {
        if (e.name == ".git") {
            git = true;
            continue;
        }
        names.push_back(e.name);
    }
    if (git) names.insert(names.begin(), ".git");
    std::vector<std::string> shown(names.begin(), names.begin() + static_cast<long>(std::min<size_t>(names.size(), 4)));
    std::string text = "; still in it (a folder perhaps in part): " + joined(shown, ", ");
    if (names.size() > 4) text += " and " + std::to_string(names.size() - 4) + " more";
    if (git) text += " (git still knows it as a worktree)";
    return text;
}

std::string namesWords(const std::vector<std::string>& names, std::size_t shown) {
    std::vector<std::string> first(names.begin(), names.begin() + static_cast<long>(std::min(names.size(), shown)));
    std::string text = joined(first, ", ");
    if (names.size() > shown) text += " and more";
    return text;
}

}  // namespace

bool remove(const std::string& worktree, const std::string& repo, const std::string& branch,
            const std::optional<std::string>& head, bool movingData,
            const std::optional<std::vector<std::string>>& given, Date now, const Tools& tools, Removal* done,
            std::string* why, std::optional<FileTime> lookedAt) {
    auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    // Stamps from here on count as new when no time of the look was given.
    const FileTime since = lookedAt.value_or(fileClockNow());
    std::string record;
    if (auto other = notTheWorktree(worktree, repo, head, &record)) return refuse(*other);
    // The folder judged, pinned: only it is ever put back under the worktree's name or deleted.
    std::string unpinned;
    const auto judged = items::identify(worktree, &unpinned);
    if (!judged || judged->kind != items::Kind::folder)
        return refuse("it is no longer a worktree of " + repo + " (" +
                      (judged ? "its folder is not a folder" : unpinned) + ")");
    const std::string aside = asideFolder(worktree);
    const std::string holder = holderFolder(worktree);
    if (fileInfo(aside, false)) return refuse(aside + " is in the way");
    if (fileInfo(holder, false)) return refuse(lastComponent(holder) + " is in the way");

    RemovalJournal journal{
        RemovalJournal::Step::settingAside, worktree, repo, record, Removal{}, now, judged->device, judged->inode};
    journal.removal.branch = branch;
    journal.removal.head = head;
    if (auto written = journal.save(); !written.ok())
        return refuse("its removal couldn't be written down first (" + written.why() + "); nothing was moved");
    // Set aside right after the look: a writer that comes by the worktree's path from now on
    // finds nothing there, and whatever reached it since the look shows in the set-aside folder.
    if (auto moved = renameWithoutReplacing(worktree, aside); !moved.ok()) {
        (void)RemovalJournal::clear(worktree);
        return refuse("it couldn't be set aside (" + moved.why() + "); nothing was moved");
    }
    tools.reached("setAside", aside);
    auto isJudged = [&](const std::string& path) {
        auto now = items::identify(path);
        return now && *now == *judged;
    };
    // Puts it back where it was, only while what lies at the set-aside name is the folder that was
    // judged: something else there (another worktree swapped in) is left where it is, and so is the
    // folder at the worktree's path. The words for what became of it; when the folder could not be
    // put back the journal stays too, and the next start puts it back.
    auto putBack = [&]() -> std::string {
        if (!isJudged(aside)) {
            (void)RemovalJournal::clear(worktree);  // told here; the next start has nothing of it to undo
            return "; what is at " + aside +
                   " is not the folder that was set aside, so nothing was put back: both stay where they are";
        }
        if (renameWithoutReplacing(aside, worktree).ok()) {
            if (isJudged(worktree)) {
                (void)RemovalJournal::clear(worktree);
                return {};
            }
            // Swapped between the look and the rename: what was moved goes back where it was found.
            (void)renameWithoutReplacing(worktree, aside);
            (void)RemovalJournal::clear(worktree);
            return "; the folder at " + aside + " was swapped for another as it was put back, so nothing was put " +
                   "back: both stay where they are";
        }
        journal.step = RemovalJournal::Step::settingAside;
        (void)journal.save();
        return "; it waits at " + aside + " to be put back";
    };
    if (!isJudged(aside)) return refuse("it isn't the folder that was looked at (another took its place)" + putBack());
    // Reasons name the worktree where it is put back, not where it waited.
    auto named = [&](std::string text) {
        for (std::size_t at = text.find(aside); at != std::string::npos; at = text.find(aside, at + worktree.size()))
            text.replace(at, aside.size(), worktree);
        return text;
    };
    // Nobody can reach it by its path any more: whoever still works in it (a shell that entered it
    // since the first look, an editor holding a file) is in it now, and keeps it. Then what changed
    // since the last look, which also shows what such a program wrote before it left.
    const auto user = usedBy(aside, processes(true), {});
    std::vector<std::string> changed;
    if (auto looked = changedSince(aside, since, 5, &changed); !looked.ok())
        return refuse("what changed in it since the last look couldn't be told (" + named(looked.why()) +
                      "); it was kept" + putBack());
    tools.reached("lookedAgain", aside);
    if (user)
        return refuse("it is in use since the last look (" + *user +
                      (changed.empty() ? std::string() : "; " + namesWords(changed, 3) + " new or changed since") +
                      "); it was kept" + putBack());
    if (!changed.empty())
        return refuse("it changed after the last look (" + namesWords(changed, 3) +
                      " new or changed since); it was kept" + putBack());
    if (auto other = notTheWorktree(aside, repo, head, &record, worktree)) return refuse(*other + putBack());

    auto entries = given ? given : ignored(aside);
    if (!entries) return refuse("git didn't say which files it ignores" + putBack());
    // Everything the removal would meet is looked at before anything moves: a refusal after the
    // data went to the Trash would leave the worktree without it.
    std::vector<Repository> repositories;
    BareRepositories bare;
    auto look = folders::checkRemoval(aside, Paths::userHome(), [&](const std::string& relative, bool folder) {
        if (relative != ".git" && lastComponent(relative) == ".git")
            repositories.push_back(
                {relative.size() > 4 ? relative.substr(0, relative.size() - 4) : std::string(), true, !folder});
        bare.met(relative, folder);
    });
    if (!look.ok())
        return refuse("its folder can't be removed safely (" + named(look.why()) + "); nothing was moved" + putBack());
    for (auto& b : bare.found())
        if (!b.empty() && b != ".git/" && !b.ends_with("/.git/")) repositories.push_back({b, false, false});

    auto kept = data(aside, entries, tools.measure).value_or(std::vector<Kept>{});
    // A repository or worktree of its own is work that may exist nowhere else, wherever it lies:
    // one with its working files stops the removal, even inside ignored data (moving it would cut
    // it off from its repository, or its repository from its other worktrees); a bare one goes to
    // the Trash with the data.
    for (const auto& inner : outermost(repositories)) {
        auto holding = ignoredEntryOf(inner.path, *entries);
        if (!holding || inner.dotGit)
            return refuse("its " + inner.path + " is a git " + (inner.worktree ? "worktree" : "repository") +
                          " of its own" + putBack());
        if (!isCache(*holding, aside)) continue;  // moves with its data entry
        kept.push_back(
            Kept{inner.path, tools.measure ? tools.measure(joinPath(aside, withoutSlash(inner.path))).allocated : 0});
    }
    largestFirst(kept);

    Removal removal;
    removal.branch = branch;
    removal.head = head;
    // What the delete counts as changed: from the last look, or, once the data moved out of the
    // folder (changing the folders it left), from past those moves; nothing else reached the
    // folder meanwhile, since nobody was in it.
    FileTime deleteSince = since;
    if (!kept.empty()) {
        if (!movingData) return refuse("its " + words(kept, 2) + " may exist nowhere else" + putBack());
        if (!tools.trash)
            return refuse("the Trash wouldn't take its files git ignores (no Trash); nothing was deleted" + putBack());
        journal.step = RemovalJournal::Step::movingData;
        journal.removal.movedData = kept;
        if (auto written = journal.save(); !written.ok())
            return refuse("its removal couldn't be written down first (" + written.why() + "); nothing was moved" +
                          putBack());
        Moves moves;
        Outcome failed = makeFolders(holder);
        for (size_t i = 0; failed.ok() && i < kept.size(); ++i) {
            const std::string from = joinPath(aside, withoutSlash(kept[i].path));
            const std::string to = joinPath(holder, withoutSlash(kept[i].path));
            failed = makeFolders(parentFolder(to));
            if (failed.ok()) failed = renameWithoutReplacing(from, to);
            if (failed.ok()) moves.emplace_back(from, to);
            if (i == 0) tools.reached("movingData", aside);
        }
        deleteSince = fileClockNextTick();  // our own moves are stamped before it
        std::int64_t bytes = 0;
        for (const auto& k : kept) bytes += k.bytes;
        if (failed.ok()) {
            journal.step = RemovalJournal::Step::trashing;
            failed = journal.save();
        }
        std::string placed;
        if (failed.ok()) {
            tools.reached("trashing", aside);
            failed = TolvarTrash::moveAndRecord(*tools.trash, holder, dataWhat(worktree), bytes, now, &placed);
        }
        if (!failed.ok()) {
            const std::string stayed = moveBack(moves, holder, isJudged(aside));
            return refuse("the Trash wouldn't take its files git ignores (" + failed.why() + "); nothing was deleted" +
                          stayed + putBack());
        }
        removal.dataFolder = placed.empty() ? holder : placed;
        removal.movedData = kept;
    }
    for (const auto& entry : *entries) {
        if (!entry.ends_with("/") || !isCache(entry, aside)) continue;
        const std::string path = joinPath(aside, withoutSlash(entry));
        if (!fileExists(path)) continue;
        removal.clearedBuilds.push_back(Kept{entry, tools.measure ? tools.measure(path).allocated : 0});
    }
    largestFirst(removal.clearedBuilds);
    if (auto url = runGit(repo, {"remote", "get-url", "origin"}, Worktrees::gitSeconds); url && !trimmed(*url).empty())
        removal.remote = trimmed(*url);

    const std::string inTrash =
        removal.dataFolder ? "; its files git ignores are in the Trash as " + lastComponent(*removal.dataFolder) : "";
    journal.step = RemovalJournal::Step::deleting;
    journal.removal = removal;
    if (auto written = journal.save(); !written.ok())
        return refuse("its removal couldn't be written down first (" + written.why() + "); nothing was deleted" +
                      inTrash + putBack());
    tools.reached("deleting", aside);
    // Looked at again right before the delete: the folder may have been swapped meanwhile.
    if (auto other = notTheWorktree(aside, repo, head, &record, worktree)) return refuse(*other + inTrash + putBack());
    if (!isJudged(aside))
        return refuse("it isn't the folder that was looked at (another took its place)" + inTrash + putBack());
    const auto before = namesIn(aside);
    // Only the folder judged goes. Whatever changed in it from `deleteSince` on is what the
    // remover is to stop at. It takes ".git" last, so a removal that stops part-way leaves a
    // worktree git knows.
    auto deleted = folders::removeItem(aside, Paths::userHome(), *judged, deleteSince);
    if (!deleted.ok()) {
        if (!isJudged(aside))
            return refuse("its removal stopped part-way (" + named(deleted.why()) + ")" + inTrash + putBack());
        const std::string went = wentWords(before, aside);
        const std::string left = leftWords(aside);
        return refuse("its removal stopped part-way (" + named(deleted.why()) + ")" + went + left + inTrash +
                      putBack());
    }
    // Only this worktree's own record goes; the records of others stay, whether or not their
    // folders are there now (a folder on a disk that isn't mounted, one moved for a while).
    (void)folders::removeItem(record, Paths::userHome());
    journal.step = RemovalJournal::Step::deleted;
    (void)journal.save();  // without it the next start finds the folder gone and finishes alike
    tools.reached("deleted", worktree);
    if (done) *done = std::move(removal);
    return true;
}

}  // namespace tolvar::WorktreeSafety
