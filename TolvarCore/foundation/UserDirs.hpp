#pragma once
#include <map>
#include <string>
#include <string_view>

namespace tolvar {

// The user folders as the desktop names them in "user-dirs.dirs" (XDG_DOWNLOAD_DIR="$HOME/Downloads"
// and the like): the name between "XDG_" and "_DIR" → the folder. Only "$HOME/..." or absolute
// values without ".." are taken; empty when the file is missing. The file is the one in
// $XDG_CONFIG_HOME when that is absolute, else in `home`/.config.
std::map<std::string, std::string> userDirs(const std::string& home);

// The same from the file's text, for a given home folder.
std::map<std::string, std::string> userDirsFromText(std::string_view text, const std::string& home);

}  // namespace tolvar
