#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Outcome.hpp"

namespace tolvar {

// A time as the file system stamps files: seconds and nanoseconds since 1970.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// The clock the kernel stamps changed files with (the coarse real-time clock): a file changed
// after this reading carries a stamp at or after it.
FileTime fileClockNow();
// The real-time clock at full precision: every stamp a file got before this reading is at or
// before it, whether the file system stamped it coarsely or finely.
FileTime preciseClockNow();

// What below an open folder was changed or made at or after `since` (its status change or its
// modification time), as paths relative to the folder, at most `most` of them, each level in the
// order read. The walk goes by descriptors from the folder itself, never follows a link and stays
// on the folder's file system (a mount point inside is passed over: a removal keeps it whole).
// The folder's own stamps are not looked at. Fails with the reason when a folder inside
// cannot be read, since what it holds cannot be told.
Outcome changedSince(const std::string& folder, FileTime since, std::size_t most, std::vector<std::string>* found);

}  // namespace tolvar
