#include "foundation/Files.hpp"

namespace tolvar {

std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) {
    FileRead read = readBounded(path, maxBytes);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

std::optional<Date> lastModified(const std::string& path) {
    auto info = fileInfo(path);
    if (!info) return std::nullopt;
    return Date{static_cast<double>(info->modifiedSeconds) + static_cast<double>(info->modifiedNanoseconds) / 1e9};
}

bool fileExists(const std::string& path) { return fileInfo(path, false).has_value(); }

bool isDirectory(const std::string& path) {
    auto info = fileInfo(path);
    return info && info->kind == FileInfo::Kind::folder;
}

std::string asidePath(const std::string& path) { return path + ".unreadable"; }

Outcome moveAside(const std::string& path) {
    if (!fileExists(path)) return Outcome::success();
    return renamePath(path, asidePath(path));
}

Outcome moveAsideIfDamaged(const std::string& path, const FileRead& read, bool decoded) {
    if (read.state == FileRead::State::missing || (read.ok() && decoded)) return Outcome::success();
    return moveAside(path);
}

}  // namespace tolvar
