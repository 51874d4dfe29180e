#pragma once
#include <cstddef>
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

// Moves a store that could not be read out of the way (same name + ".unreadable", replacing an
// older one), so that writing a new one never loses it silently. Nothing there counts as done.
Outcome moveAside(const std::string& path);
std::string asidePath(const std::string& path);
// Before a store is rewritten: what was read from it (and whether that decoded) decides whether
// it is damaged; a damaged one is moved aside. Done at once for a missing or sound store.
Outcome moveAsideIfDamaged(const std::string& path, const FileRead& read, bool decoded);

}  // namespace tolvar
