#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"

namespace tolvar {

// Writes the whole file through a temp file in the same folder, fsync, then rename, so readers
// see the old or the new content and never a half. False (old file untouched) on any failure.
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// The whole content of a regular file; no result when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// The file's modification date (with its fraction); no result when it does not exist.
std::optional<Date> lastModified(const std::string& path);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// A regular file (links followed) that this user may execute.
bool isExecutableFile(const std::string& path);

// Creates the folder and every missing parent; true when it exists afterwards.
bool makeFolders(const std::string& path, mode_t mode = 0700);

// "a" + "/" + "b" without doubling the slash.
std::string joinPath(std::string_view a, std::string_view b);
std::string parentFolder(std::string_view path);
std::string lastComponent(std::string_view path);

}  // namespace tolvar
