#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// A project's display name: for a path under a folder "worktrees", the part after it
// ("repo/feature"); otherwise the last component ("/" for "/").
std::string projectName(const std::string& path);

// Old build caches in Flutter projects' ".dart_tool/flutter_build": each a folder named by 32
// hexadecimal digits. The three used last stay, and every one used within a day.
namespace FlutterCaches {

inline constexpr std::string_view kind = "old Flutter build cache";

struct Used {
    std::string path;
    Date used;
    bool operator==(const Used&) const = default;
};

// The Flutter projects at or one level below the folders (links resolved), each once, sorted.
std::vector<std::string> projects(const std::vector<std::string>& folders);
// The old cache folders of the projects, measured, 0.01 GB and up, projects in the given order.
std::vector<BuildFolder> measure(const std::vector<std::string>& projects, Date now,
                                 const ProjectBuilds::MeasureFolder& sizeOf);
// The entries old enough to clear, by path.
std::vector<Used> old(std::vector<Used> entries, Date now);
// The newest modification of the folder and its direct entries; `now` when none can be read.
Date lastUsed(const std::string& folder, Date now);
bool isCacheEntry(std::string_view path);

}  // namespace FlutterCaches
}  // namespace tolvar
