#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::XcodeBuilds {

// The build folders directly inside `folder` whose project is gone, sorted by path.
std::vector<std::string> orphans(const std::string& folder);
// A build folder whose "info.plist" names an absolute workspace path at which nothing exists.
bool isOrphan(const std::string& folder);
// The "WorkspacePath" text of an XML property list; none when it has no such text entry.
std::optional<std::string> workspacePath(std::string_view plist);

}  // namespace tolvar::XcodeBuilds
