/*
 * Turns one status lookup into a stamp, so that all four numbers come from the same look, and
 * codes stamps to and from JSON through the shared field list.
 */
#include "foundation/FileStamp.hpp"

#include "foundation/JsonCoding.hpp"
#include "platform/FileStatus.hpp"

namespace tolvar {

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    auto info = fileInfo(path);
    if (!info) return std::nullopt;
    return FileStamp{info->modifiedSeconds, info->modifiedNanoseconds, info->size,
                     static_cast<std::uint64_t>(info->inode)};
}

void to_json(json& j, const FileStamp& s) { writeFields(j, s); }
void from_json(const json& j, FileStamp& s) { readFields(j, s); }

}  // namespace tolvar
