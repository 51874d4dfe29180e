#pragma once
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ChangedSince.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// Writes every byte to the descriptor, going on after interruptions and short writes.
Outcome writeAll(int fd, std::string_view bytes);

// A file read only when it is small enough to be worth reading.
struct FileRead {
    enum class State {
        read,        // `bytes` holds the whole content
        missing,     // nothing at the path
        tooLarge,    // larger than the limit: not read
        unreadable,  // not a regular file, no permission, or a read error
    };
    State state = State::missing;
    std::string bytes;
    std::string why;  // for every state but `read`

    bool ok() const { return state == State::read; }
};

// Reads a regular file of at most `maxBytes`. A larger one is "too large" from its size alone,
// and a file that grows past the limit while it is read stops being read there: it never costs
// more than the limit. Pipes and devices are not opened for a blocking read. With `followLinks`
// false a link reads as unreadable.
FileRead readBounded(const std::string& path, std::size_t maxBytes, bool followLinks = true);

// The temp-name prefix of the atomic writer's own files. Files with it are debris of an
// interrupted write once no writer runs; the helper clears them at start.
inline constexpr std::string_view atomicTempPrefix = ".tolvar-tmp-";

// Writes the whole file through a temp file in the same folder (named `tempPrefix` and six
// random characters), with `mode`, fsync, then rename: readers see the old or the new content,
// never a part. On failure the old file is untouched and no temp file stays.
Outcome writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                            std::string_view tempPrefix = atomicTempPrefix);

// Flushes a file or a folder (its entries: names just created, renamed or removed) to the disk.
Outcome syncToDisk(const std::string& path);
// Flushes everything written on the file system that holds the path.
Outcome syncFileSystem(const std::string& path);

// Appends the bytes, creating the file with `mode` when missing; never through a link.
Outcome appendToFile(const std::string& path, std::string_view bytes, mode_t mode);

// rename(2): replaces what is at `to`.
Outcome renamePath(const std::string& from, const std::string& to);

// Moves `from` to `to` only when nothing is at `to` (a name taken meanwhile is never replaced);
// `taken` tells that apart from the other failures.
Outcome renameWithoutReplacing(const std::string& from, const std::string& to, bool* taken = nullptr);

// Removes a file (a link itself, never its target). Nothing there counts as done.
Outcome removeFile(const std::string& path);

// Removes the regular files of this user directly in `folder` whose names start with `prefix`
// (links and other entries are left alone), only those last changed at or before `before` (a
// reading of `preciseClockNow`) when given,
// each through the safe remover while it is still the file looked at. How many were removed.
int removeFilesWithPrefix(const std::string& folder, std::string_view prefix,
                          std::optional<FileTime> before = std::nullopt);

// An anonymous in-memory file holding the bytes, open for reading from its start, to hand a child
// as its standard input whatever its size (a pipe could fill before the child reads); -1 when
// it cannot be made. The caller closes it.
int bytesAsInput(std::string_view bytes);

}  // namespace tolvar
