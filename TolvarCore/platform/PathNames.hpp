#pragma once
#include <string>
#include <string_view>

namespace tolvar {

// Pure text work on paths; nothing here looks at the file system.

// "a" + "/" + "b" without doubling the slash.
std::string joinPath(std::string_view a, std::string_view b);
// The folder part: "." for a bare name, "/" for a name at the root.
std::string parentFolder(std::string_view path);
// The last component, trailing slashes ignored.
std::string lastComponent(std::string_view path);

}  // namespace tolvar
