#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"
#include "platform/DirectoryWalker.hpp"

namespace tolvar {

// One entry met by a walk below a folder.
struct TreeEntry {
    std::string relative;        // below the walked folder, "/"-separated
    std::string_view name;       // the last component
    DirectoryWalker::Kind kind;  // `unknown` only when its status cannot be read
};

// What the visitor wants next: go on (into a folder too), go on without entering this folder, or stop.
enum class TreeStep { next, skip, stop };

// Visits every entry below `folder` at every depth, a folder before what it holds, hidden entries
// included. Links are neither followed nor entered, so the walk stays below the folder. False
// when the folder itself cannot be read.
bool eachEntryBelow(const std::string& folder, const std::function<TreeStep(const TreeEntry&)>& visit);

// A name's extension as a path extension: after the last ".", none for ".name".
std::string_view pathExtension(std::string_view name);
// The item's modification date (a link's own); none when it cannot be read.
std::optional<Date> modifiedAt(const std::string& path);
// The newest modification of the folder itself and of its direct entries, hidden ones included.
std::optional<Date> newestChange(const std::string& folder);

}  // namespace tolvar
