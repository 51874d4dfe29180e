/*
 * Appends lines to a file with a size limit, turns user-typed paths into absolute ones and words
 * gigabyte sizes. Path expansion resolves the "~" first and the working folder last.
 */
#include "foundation/SharedHelpers.hpp"

#include <cmath>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/UserHome.hpp"

namespace tolvar {

Outcome appendLine(std::string_view line, const std::string& path, long long maxBytes) {
    // Checked before the write, so the last line added may take the file past maxBytes.
    if (auto info = fileInfo(path); info && info->size > maxBytes) {
        // One older generation: a failed move only means the file keeps growing for now.
        (void)removeFile(path + ".1");
        (void)renamePath(path, path + ".1");
    }
    std::string bytes(line);
    bytes.push_back('\n');
    return appendToFile(path, bytes, 0600);
}

namespace {
std::string homeOf(std::string_view user) {
    if (user.empty()) return userHome();
    return homeOfUser(user).value_or("");
}

std::string absolute(std::string path) {
    if (!path.empty() && path.front() == '/') return path;
    std::string here = currentFolder();
    if (here.empty()) return path;
    return joinPath(here, path);
}
}  // namespace

std::string expand(std::string_view path) {
    if (!path.empty() && path.front() == '~') {
        // "~ann/x" gives user "ann" and rest "/x"; "~" alone gives an empty user, which homeOf
        // answers with the current one.
        auto slash = path.find('/');
        std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        std::string home = homeOf(user);
        if (!home.empty()) {
            std::string rest = slash == std::string_view::npos ? "" : std::string(path.substr(slash));
            return absolute(home + rest);
        }
    }
    return absolute(std::string(path));
}

std::string gbWords(double gb) {
    double shown = gb >= 0 ? gb : 0;  // NaN compares false, so it shows as 0 too
    // Chosen before rounding: 9.96 shows as "10.0 GB", 10 as "10 GB".
    bool wide = !(gb < 10);
    return format(wide ? "%.0f GB" : "%.1f GB", shown);
}

}  // namespace tolvar
