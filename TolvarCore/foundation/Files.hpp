#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Outcome.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

// The file operations the core uses, over platform/'s (the atomic writer, the bounded read,
// folders and path names come from there as they are).

// The limit of readFile when the caller names none: far above any file the system keeps.
inline constexpr std::size_t ordinaryFileLimit = 64u << 20;

// The whole content of a regular file of at most `maxBytes`; no result when it is missing,
// larger, or cannot be read.
std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes = ordinaryFileLimit);

// The file's modification date (with its fraction); no result when it does not exist.
std::optional<Date> lastModified(const std::string& path);

// Anything at the path, a dangling link included.
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

// `path` + `suffix`, or with ".2", ".3" ... added when that is taken.
std::string freeNameBeside(const std::string& path, const std::string& suffix);

// Every record kept in a file (a store) that cannot be read is dealt with here, one way for all.
//
// Moves a store out of the way, to its name + ".unreadable", or ".unreadable.2" and on when an
// earlier copy is there: nothing is ever replaced, so writing a new store never loses an old one.
// Nothing there counts as done. `movedTo` receives the name it now has. A record refused for
// another reason than its bytes is moved aside the same way under its own `suffix`.
Outcome moveAside(const std::string& path, std::string* movedTo = nullptr, const std::string& suffix = ".unreadable");
// The first name moveAside tries.
std::string asidePath(const std::string& path);

// Before a store is rewritten: what was read from it (and whether that decoded) decides. Missing
// or sound: done at once. Damaged (read but did not decode, or too large to read): moved aside.
// Not readable at all (no permission, not a regular file, a read error): it is not damaged and
// may hold what a person wants back, so it stays as it is and the answer is a failure that says
// why: nothing may be written over it.
Outcome moveAsideIfDamaged(const std::string& path, const FileRead& read, bool decoded, std::string* movedTo = nullptr);

// A store's record, decoded from at most `limit` bytes; T{} when it is missing or does not decode.
// One that was read but did not decode is moved aside first, so the next save cannot overwrite it
// unseen (one that cannot be read at all stays, and the next save refuses).
template <class T, class Decode>
T readStore(const std::string& path, Decode decode, std::size_t limit = ordinaryFileLimit) {
    FileRead read = readBounded(path, limit);
    std::optional<T> decoded;
    if (read.ok()) decoded = decode(std::string_view(read.bytes));
    if (decoded) return std::move(*decoded);
    (void)moveAsideIfDamaged(path, read, false);
    return T{};
}

// Writes a store's new bytes (0600, atomically) after moveAsideIfDamaged on what stands there
// now, read up to `limit` and judged by `decodes`.
Outcome writeStore(const std::string& path, std::string_view bytes,
                   const std::function<bool(std::string_view)>& decodes, std::size_t limit = ordinaryFileLimit,
                   std::string* movedTo = nullptr);

}  // namespace tolvar
