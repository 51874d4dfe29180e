#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChangedSince.hpp"
#include "platform/ItemCheck.hpp"
#include "platform/Outcome.hpp"

namespace tolvar::folders {

// One entry of a folder listing.
struct Entry {
    std::string name;
    bool directory = false;  // a folder, or a link to one
    bool link = false;       // the entry itself is a symbolic link
};

// The names in an open folder without "." and "..", in byte order, however often it was read
// before; the descriptor stays open.
std::vector<std::string> namesIn(int dirfd);

// The path without trailing slashes ("/" stays).
std::string trimmed(std::string path);

// The entries of a folder without "." and "..", in name order (byte order), so that callers
// meet them in the same order every time. Empty when the folder cannot be read.
std::vector<Entry> list(const std::string& folder);

// A regular file met by `walk`, with its status.
struct WalkedFile {
    std::string path;
    std::string name;
    std::int64_t seconds = 0;  // modification time
    std::int64_t nanoseconds = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
};

// Calls `visit` for every regular file below `folder`, at all depths, hidden ones included,
// each level in name order. Symbolic links are neither followed nor visited, so a link cannot
// lead the walk out of the folder or round in a circle. False when the folder itself cannot be read.
bool walk(const std::string& folder, const std::function<void(const WalkedFile&)>& visit);

// The sum of the sizes of the regular files below `folder` (links not followed); 0 when it is missing.
std::int64_t bytesBelow(const std::string& folder);

// The path with every symbolic link resolved; none when it does not exist or cannot be resolved.
std::optional<std::string> realPath(const std::string& path);

// Which mounted file system an entry lies on: the mount's id where the kernel tells it, else its
// device; and whether the entry is itself the root of a mount.
struct OnMount {
    bool byId = false;
    std::uint64_t id = 0;
    bool root = false;
};
// The entry `name` of the open folder `dirfd` (or a path with AT_FDCWD), links not followed; none
// when it cannot be read.
std::optional<OnMount> mountOf(int dirfd, const char* name);
// Whether the entry lies on the same mount as `start` and is not itself a mount point.
bool onSameMount(const OnMount& start, int dirfd, const char* name);

// The permission bits of an item (links followed); none when it does not exist.
std::optional<mode_t> permissions(const std::string& path);
Outcome setPermissions(const std::string& path, mode_t mode);

// A folder itself, not a link to one.
bool isPlainFolder(const std::string& path);

// What one removal did: done, or the reason it stopped; and the mount points it met, each kept
// with everything under it. The folders above a kept mount point stay too, so a removal that kept
// one is not ok, though what it could remove is gone; its reason says what was kept and why.
struct [[nodiscard]] Removal {
    Outcome outcome = Outcome::success();
    std::vector<std::string> kept;  // mount points met, in the order met

    bool ok() const { return outcome.ok(); }
    explicit operator bool() const { return outcome.ok(); }
    const std::string& why() const { return outcome.why(); }
};

// "Kept A and everything under it: another file system is mounted there" (or the plural form).
std::string keptMountsWords(const std::vector<std::string>& mountPoints);

// Called by `checkRemoval` for every entry inside the item (not the item itself), with its path
// relative to the item and whether it is a folder, in the order the removal would meet them.
using RemovalVisit = std::function<void(const std::string& relative, bool folder)>;

// Which item on which file system (device, inode and birth): what a removal pins when it looks,
// and checks again before it deletes. The one notion, shared with the checks before a delete.
using Identity = items::Identity;

// The path with the symbolic links above its last component resolved, each link followed only
// when it belongs to the caller or to root (a person's `~/.cache` on another disk is theirs; a
// link another user planted is not followed). The last component is kept as it is, a link or
// not. None, with the reason, when a component is missing, not a folder, another user's link,
// or the links go round.
std::optional<std::string> resolvedPath(const std::string& path, std::string* why);

// Removes one item: a file or a link as itself, a folder with everything in it. Links above the
// item are followed at the look (see `resolvedPath`) and the refusals below hold for both the
// path asked and the real one; from then on the item is reached by its real path one component
// at a time from "/" without following a link, so a link that appears or changes after the look
// refuses. The item is opened once, without following it, and must be what was looked at (and
// `expected`, when given: the same device and inode, and birth when it has one); it is emptied
// from that descriptor and its folders' descriptors, and each entry is deleted only while its name
// still names the entry that was looked at: the same device, inode and birth, so a new file handed
// the inode number of one already deleted is not taken for it. A file, link or other entry whose
// status-change time (moved by every write, rename or link, and settable by no program) is at or
// after the look's start (or `checkedAt`, when given and earlier) is not deleted: the removal stops
// there and names it, so what is saved into a folder the removal has not reached yet stays.
// Folders change as they are emptied; a folder is removed only while its name still names the
// folder that was emptied, and the kernel's refusal to remove a folder that is not empty keeps
// what was put in it. So an item or a folder in it exchanged with another at any moment never
// makes anything outside what was looked at go: the removal stops with a reason instead.
// Symbolic links inside are never followed, and the removal never crosses into another file
// system: a mount point (a bind mount of the same one included) is kept with everything under
// it. Refuses "/", `home`, the direct children of `home`, relative paths and paths holding a "."
// or ".." component. Everything is looked at first (`checkRemoval`): an entry of another user
// (owner other than the caller's effective uid), an immutable or append-only entry, a folder it
// may not change or read, a tree deeper than the walk goes, or, with `checkedAt`, anything inside
// the item (or a file item itself) changed or made at or after it, refuses the whole removal
// before anything is deleted; another user's entry that turns up later stops it there. Within
// each folder ".git" goes last. The reason names the path.
Removal removeItem(const std::string& path, const std::string& home, std::optional<Identity> expected = std::nullopt,
                   std::optional<FileTime> checkedAt = std::nullopt);

// What `removeItem` would meet, changing nothing: ok when it would remove everything; otherwise
// the reason it would refuse or stop, with the mount points it would keep (the reason is then
// `keptMountsWords` of them when nothing else stops it). `expected` and `checkedAt` as for
// `removeItem`.
Removal checkRemoval(const std::string& path, const std::string& home, const RemovalVisit& visit = {},
                     std::optional<Identity> expected = std::nullopt, std::optional<FileTime> checkedAt = std::nullopt);

// The moments of a removal a test may act at, through `setRemovalHookForTests`.
enum class RemovalStage {
    asked,            // the removal was asked for; nothing is looked at yet
    looked,           // the look is done and the item is open; nothing is deleted yet
    entryRemoved,     // one entry (a file, a link or an emptied folder) is gone
    beforeRmdir,      // a folder inside was emptied and is about to be removed
    beforeLastRmdir,  // the item was emptied and is about to be removed
};
using RemovalHook = std::function<void(RemovalStage, const std::string& path)>;
// Tests only: called at each stage of every removal of this process; an empty hook unsets it.
void setRemovalHookForTests(RemovalHook hook);

// The first component of an absolute path, the last one included, that is a symbolic link; none
// when there is none (or the path cannot be reached for another reason).
std::optional<std::string> linkInPath(const std::string& path);

// Renames within one file system; the reason names both paths.
Outcome rename(const std::string& from, const std::string& to);

}  // namespace tolvar::folders
