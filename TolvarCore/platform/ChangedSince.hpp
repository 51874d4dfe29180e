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
// The file clock once it has passed the moment of the call, waited for (a tick or two of the
// kernel's clock): a file changed before the call carries a stamp before it, one changed after the
// return a stamp at or after it.
FileTime fileClockNextTick();
// Seconds since 1970 as a file time, rounded down (to the microsecond, as far as a double keeps
// them), so that a check "at or after" it misses nothing stamped at that moment.
FileTime fileTimeOf(double seconds);

// What below an open folder was changed or made at or after `since` (its status change or its
// modification time), as paths relative to the folder, at most `most` of them, each level in the
// order read. The walk goes by descriptors from the folder itself, never follows a link and stays
// on the folder's file system (a mount point inside is passed over: a removal keeps it whole).
// The folder's own stamps are not looked at. Fails with the reason when a folder inside
// cannot be read, since what it holds cannot be told.
Outcome changedSince(const std::string& folder, FileTime since, std::size_t most, std::vector<std::string>* found);

}  // namespace tolvar
