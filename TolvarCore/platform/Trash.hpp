#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ItemCheck.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// Where an item lies once it was moved to the Trash, and which file it was when it went there:
// the file's device, inode and birth, the name the Trash gave it (the last component of `path`)
// and the deletion date written into its ".trashinfo".
struct TrashedItem {
    std::string path;    // inside a Trash folder's "files"
    std::string info{};  // its ".trashinfo" file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string deletionDate{};  // as written after "DeletionDate="; empty when not known
    items::Birth birth{};        // `none` when not known (then device and inode alone are checked)
    bool operator==(const TrashedItem&) const = default;
};

// The one way the system moves the user's things to the Trash and empties what it put there.
// The live form is FreedesktopTrash; tests use a fake that records what it was asked to do.
class Trash {
public:
    virtual ~Trash() = default;

    // Moves the item (a file, a link as itself, or a folder with everything in it) into the Trash
    // of its own file system by renaming it, never by copying; `placed` tells where it now lies.
    // Refused with the reason, which people read.
    virtual Outcome moveToTrash(const std::string& path, TrashedItem* placed) = 0;

    // What lies at an item's recorded place now.
    enum class Presence {
        same,     // the very item moved there: same device, inode, birth, name and ".trashinfo"
        gone,     // its Trash is there (its file system mounted) and the item is not
        waiting,  // its Trash is not there now (a disk not mounted): nothing can be told
        other,    // something else, or it cannot be proven the same: never emptied
    };
    virtual Presence look(const TrashedItem& item) = 0;

    // Deletes for good an item this system put in a Trash folder, and its ".trashinfo", only while
    // it is still that item and holds nothing of another owner's; everything else is refused. The
    // deletion goes through the one safe remover.
    virtual Outcome empty(const TrashedItem& item) = 0;

    // Removes the ".trashinfo" written for an item that is gone (an emptying cut short), when it
    // still reads as written; nothing else.
    virtual Outcome forget(const TrashedItem& item) = 0;

    // What this Trash took of an item that lay at `originalPath`, for a move a kill cut short:
    // each ".trashinfo" this user wrote that names that place with a deletion date at or after
    // `since`, with its item's device, inode and birth when the item is there (zero when it never
    // arrived). Nothing by default: a Trash without such information has nothing to recover.
    virtual std::vector<TrashedItem> placedFrom(const std::string& originalPath, std::time_t since) {
        (void)originalPath;
        (void)since;
        return {};
    }
};

}  // namespace tolvar
