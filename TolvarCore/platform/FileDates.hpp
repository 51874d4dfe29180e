#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tolvar {

// One entry's kind, sizes and times from a single statx (links not followed, no sync forced).
struct FileDates {
    bool regular = false;
    std::int64_t length = 0;
    std::optional<std::int64_t> allocated;  // blocks × 512
    double modified = 0;                    // seconds since 1970, with the fraction
    std::optional<double> created;          // the birth time, where the file system keeps one
    double changed = 0;                     // status change
    std::optional<double> accessed;         // the access time as the file system gives it
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The entry at the path; none when it cannot be examined.
std::optional<FileDates> fileDates(const std::string& path);
// `name` inside the open folder.
std::optional<FileDates> fileDatesAt(int folderFd, const char* name);

// Whether the file system holding the path keeps access times (it is not mounted noatime).
bool keepsAccessTimes(const std::string& path);

// Opens a regular file for reading without changing its access time where the file system allows
// that (the owner's files), so that a look inside does not count as the person opening it; a
// link is not followed. -1 when it cannot be opened. The caller closes it.
int openUnseen(const std::string& path);

}  // namespace tolvar
