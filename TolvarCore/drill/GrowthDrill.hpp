#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "drill/DrillRequest.hpp"

namespace tolvar {

// The drill's shared places, names and ids, and the guards every deletion of a finding passes.
namespace GrowthDrill {

// Places under the home folder where the system guards the user's data.
const std::vector<std::string>& protectedPlaces();
// In one of those places, in a photo or music library, or in a Trash: the one in the user's data
// folder, or the one at the top of any volume.
bool isProtected(const std::string& path, const std::string& home);

// The 64-bit FNV-1a hash of the text's UTF-8 bytes in lower-case hexadecimal without leading zeros.
std::string stableID(std::string_view text);
std::uint64_t fnv1a64(std::string_view text);

// A short place name for texts: "~" for the home folder, then at most the last two components.
std::string displayName(const std::string& path, const std::string& home);

// True when the path or a parent below the home folder holds ".git".
bool insideGitRepo(const std::string& path, const std::string& home);

// Whether the named app runs (by name, by bundle id in the path, or by containment for names of
// 4 characters or more).
bool isRunning(const std::string& app, const std::string& path, const std::vector<DrillRequest::App>& running);

// The user folders of the home, whose contents are the user's own: the system's names, then this
// computer's twins of them.
const std::vector<std::string>& userFolders();
// The user folder, as the desktop placed it elsewhere than its usual name, that holds the path.
std::optional<std::string> movedUserFolder(const std::string& path, const std::string& home);

// Whether the system may delete the path at all: three levels or more below a watched root, not
// protected, not a user folder of the home or inside one, no "..".
bool mayDelete(const std::string& path, const std::string& home, const std::vector<std::string>& roots);

// Why the path lies on another file system than the watched root that holds it (a mount point
// between the root and the path, the path itself included); none when it stays on the root's, or
// lies in no root. The drill neither measures nor offers such a path, and no deletion goes there.
std::optional<std::string> acrossMount(const std::string& path, const std::vector<std::string>& roots);

}  // namespace GrowthDrill

}  // namespace tolvar
