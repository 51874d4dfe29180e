#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// One developer process (dev server, watcher, test run) in a project folder.
struct DevProcess {
    std::int32_t pid = 0;
    std::string name;
    double gb = 0;
    std::string project;  // path of the project folder
    bool operator==(const DevProcess&) const = default;
};

// The developer processes of one project folder.
struct DevGroup {
    std::string project;
    double gb = 0;                   // all its processes together
    std::vector<std::int32_t> pids;  // the biggest first
    std::vector<std::string> names;  // distinct, in the order of pids
    bool operator==(const DevGroup&) const = default;
};

// The nearest folder from `folder` up that the test accepts, below the home folder only: none
// outside the home folder or under its Library folder, and the home folder itself is never asked.
std::optional<std::string> projectRoot(std::string_view folder, std::string_view home,
                                       const std::function<bool(const std::string&)>& isRoot);

// One group per project of at least minGB, largest first, equal sizes by project path.
std::vector<DevGroup> groupByProject(const std::vector<DevProcess>& processes, double minGB);

}  // namespace tolvar
