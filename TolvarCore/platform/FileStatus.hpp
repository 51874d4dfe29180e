#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Outcome.hpp"

namespace tolvar {

// What the file system says about one entry.
struct FileInfo {
    enum class Kind { regular, folder, link, other };
    Kind kind = Kind::other;
    mode_t permissions = 0;  // the 07777 bits
    uid_t owner = 0;
    std::int64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    // Device and inode: the same entry, even after a rename.
    bool sameEntry(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};

// The entry at the path; with `followLinks` false a link is described itself. None when it
// cannot be examined (missing, no permission).
std::optional<FileInfo> fileInfo(const std::string& path, bool followLinks = true);

// When the entry was made (its birth time, links followed), in seconds since 1970; none when the
// file system keeps no birth time or the entry cannot be examined.
std::optional<double> birthTime(const std::string& path);

// The effective user of this process.
uid_t currentUser();

// A regular file (links followed) that this user may execute.
bool isExecutableFile(const std::string& path);

// Creates the folder and every missing parent. Only the folders it creates get `mode` (exactly,
// whatever the umask); folders that exist are left as they are. Their paths, outermost first, go
// to `created` when given. A failure when the folder does not exist afterwards.
Outcome makeFolders(const std::string& path, mode_t mode = 0700, std::vector<std::string>* created = nullptr);

}  // namespace tolvar
