#pragma once
#include <cstdint>
#include <string>

#include "platform/Outcome.hpp"

namespace tolvar {

// Where an item lies once it was moved to the Trash, and which file it was when it went there.
struct TrashedItem {
    std::string path;  // inside a Trash folder's "files"
    std::string info;  // its ".trashinfo" file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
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

    // Deletes for good an item lying directly in a Trash folder's "files", and its ".trashinfo";
    // every other path is refused. The deletion goes through the one safe remover.
    virtual Outcome empty(const std::string& trashedPath) = 0;
};

}  // namespace tolvar
