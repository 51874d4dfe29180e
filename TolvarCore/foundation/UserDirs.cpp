/*
 * Reads the desktop's user folder file into a map from short name to folder; userDirs finds and
 * loads the file, and userDirsFromText does the parsing.
 */
#include "foundation/UserDirs.hpp"

#include <cstdlib>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

std::map<std::string, std::string> userDirsFromText(std::string_view text, const std::string& home) {
    std::map<std::string, std::string> folders;
    for (const auto& line : splitLines(text)) {
        std::string_view l = line;
        auto equals = l.find("=\"");
        // "XDG_" and "_DIR" take eight characters together, so a longer key is needed for the name
        // between them not to be empty.
        if (!l.starts_with("XDG_") || equals == std::string_view::npos || !l.ends_with("\"") || equals <= 8) continue;
        auto key = l.substr(0, equals);
        if (!key.ends_with("_DIR")) continue;
        // For XDG_MUSIC_DIR="/m" the equals sign is at 13 and the line is 18 long, so two
        // characters from position 15 give "/m".
        std::string value(l.substr(equals + 2, l.size() - equals - 3));
        if (value.starts_with("$HOME/")) value = joinPath(home, value.substr(6));
        if (!value.starts_with("/") || value.find("/../") != std::string::npos || value.ends_with("/..")) continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        folders[std::string(key.substr(4, key.size() - 8))] = value;
    }
    return folders;
}

std::map<std::string, std::string> userDirs(const std::string& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string config = xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : joinPath(home, ".config");
    auto text = readFile(joinPath(config, "user-dirs.dirs"), 1 << 16);
    if (!text) return {};
    return userDirsFromText(*text, home);
}

}  // namespace tolvar
