#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// Whether a program's name contains the entry, ignoring letter case. An empty entry matches
// nothing: a blank line in a list of names must never cover every program.
bool nameContains(std::string_view name, std::string_view entry);

// Whether the name contains any of the entries (same test).
bool nameContainsAny(std::string_view name, const std::vector<std::string>& entries);

}  // namespace tolvar
