/*
 * Finds build folders whose recorded workspace no longer exists. orphans goes through the direct
 * subfolders and asks isOrphan about each, which reads "info.plist", has workspacePath take the
 * path out by plain text search, and tests whether anything lies there. A missing file, entry or
 * readable path makes the answer "not an orphan", so doubt keeps a folder.
 */
#include "cleanup/XcodeBuilds.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "platform/Folders.hpp"

namespace tolvar::XcodeBuilds {

namespace {

// Property lists larger than this are not build information files.
constexpr std::size_t plistLimit = 1u << 20;

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    return text;
}

// One pass from left to right, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;" and
// stays so. A bare "&" gives none, like an unknown entity.
std::optional<std::string> unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    while (!text.empty()) {
        if (text.front() != '&') {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        bool known = false;
        for (const auto& [entity, c] : entities)
            if (text.substr(0, entity.size()) == entity) {
                out += c;
                text.remove_prefix(entity.size());
                known = true;
                break;
            }
        if (!known) return std::nullopt;  // numeric or unknown entities: not read
    }
    return out;
}

}  // namespace

std::optional<std::string> workspacePath(std::string_view plist) {
    static constexpr std::string_view key = "<key>WorkspacePath</key>";
    // The first such key counts. Its value may follow after white space, but must be a "<string>";
    // another element type gives none.
    auto at = plist.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = skipSpace(plist.substr(at + key.size()));
    static constexpr std::string_view open = "<string>", close = "</string>";
    if (rest.substr(0, open.size()) != open) return std::nullopt;
    rest.remove_prefix(open.size());
    auto end = rest.find(close);
    if (end == std::string_view::npos) return std::nullopt;
    return unescaped(rest.substr(0, end));
}

bool isOrphan(const std::string& folder) {
    auto text = readFile(folder + "/info.plist", plistLimit);
    if (!text) return false;
    auto path = workspacePath(*text);
    // A relative path would be tested against the process's current folder and say nothing about
    // the project, so it never makes an orphan.
    if (!path || path->empty() || path->front() != '/') return false;
    return !fileExists(*path);
}

std::vector<std::string> orphans(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : folders::list(folder)) {
        auto path = folder + "/" + entry.name;
        // Links are passed over, so a build folder that lies elsewhere is not reported under this
        // one.
        if (entry.directory && !entry.link && isOrphan(path)) out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tolvar::XcodeBuilds
