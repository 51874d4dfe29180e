#include "foundation/FileStamp.hpp"

#include <sys/stat.h>

#include "foundation/JsonCoding.hpp"

namespace tolvar {

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                     static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

void to_json(json& j, const FileStamp& s) { writeFields(j, s); }
void from_json(const json& j, FileStamp& s) { readFields(j, s); }

}  // namespace tolvar
