#include "foundation/FileStamp.hpp"

#include "foundation/JsonCoding.hpp"
#include "platform/FileStatus.hpp"

namespace tolvar {

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    auto info = fileInfo(path);
    if (!info) return std::nullopt;
    return FileStamp{info->modifiedSeconds, info->modifiedNanoseconds, info->size, static_cast<std::uint64_t>(info->inode)};
}

void to_json(json& j, const FileStamp& s) {
    j = json{{"seconds", s.seconds}, {"nanoseconds", s.nanoseconds}, {"size", s.size}, {"inode", s.inode}};
}

void from_json(const json& j, FileStamp& s) {
    ObjectReader f(j);
    f("seconds", s.seconds);
    f("nanoseconds", s.nanoseconds);
    f("size", s.size);
    f("inode", s.inode);
}

}  // namespace tolvar
