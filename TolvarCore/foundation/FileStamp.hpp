#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tolvar {

// One version of a file: modification time to the nanosecond, size and inode. A file replaced
// by another of the same size and time still counts as changed when its inode differs.
struct FileStamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("seconds", s.seconds);
        f("nanoseconds", s.nanoseconds);
        f("size", s.size);
        f("inode", s.inode);
    }

    bool operator==(const FileStamp&) const = default;

    // The stamp of the file (links followed); none when its status cannot be read.
    static std::optional<FileStamp> of(const std::string& path);
};

void to_json(nlohmann::json& j, const FileStamp& s);
void from_json(const nlohmann::json& j, FileStamp& s);

}  // namespace tolvar

template <>
struct std::hash<tolvar::FileStamp> {
    std::size_t operator()(const tolvar::FileStamp& s) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(s.seconds);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::int64_t>{}(s.nanoseconds));
        mix(std::hash<std::int64_t>{}(s.size));
        mix(std::hash<std::uint64_t>{}(s.inode));
        return h;
    }
};
