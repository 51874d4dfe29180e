#pragma once
#include <string>

namespace tolvar {

// Watches one folder (inotify) for files that are complete in it (closed after writing, or moved
// in), for the folder's own mode or owner changing, and for the folder itself going away
// (removed, moved, or its file system unmounted). The descriptor is for an FdSource; whoever holds
// it closes it. After the folder went away the descriptor reports nothing more: watch the path
// again.
class DirectoryWatch {
public:
    struct Events {
        bool files = false;       // a file was completed in the folder
        bool folderGone = false;  // the watched folder is no longer at its path
        bool folderChanged = false;  // the folder's own mode, owner or times changed
    };

    // A non-blocking descriptor watching the folder; -1 when it cannot be watched (missing, a
    // link, no inotify).
    static int open(const std::string& folder);

    // Reads and sums up every event waiting on such a descriptor.
    static Events read(int fd);
};

}  // namespace tolvar
