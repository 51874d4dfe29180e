#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// The user's own home folder: $HOME when set and not empty, else the password database's entry,
// else "/".
std::string userHome();

// The home folder of the named user, from the password database; none for an unknown user.
std::optional<std::string> homeOfUser(std::string_view name);

// The process's current working folder; empty when it cannot be told.
std::string currentFolder();

}  // namespace tolvar
