/*
 * Finds Flutter projects and measures the stale cache folders inside them, reading the disk but
 * deleting nothing. The paths from projects feed measure, which lists each project's cache folder,
 * dates the entries that pass the name test with lastUsed, and lets old choose among them. Sizes
 * are taken after that choice, so a cache that stays costs no measuring. Ages are judged per
 * project, so each project keeps its own newest three.
 */
#include "cleanup/FlutterCaches.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "cleanup/TreeEntries.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

constexpr double cacheFloorGB = 0.01;
constexpr std::size_t keptNewest = 3;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string projectName(const std::string& path) {
    auto parts = piecesOf(path, '/');
    auto at = std::find(parts.begin(), parts.end(), "worktrees");
    // At least two components must follow "worktrees": "/w/worktrees/repo/feature" gives
    // "repo/feature", while "/w/worktrees/repo" falls through to "repo".
    if (at != parts.end() && parts.end() - at > 2) return joined(std::vector<std::string>(at + 1, parts.end()), "/");
    if (parts.empty()) return path;
    return parts.back();
}

namespace FlutterCaches {

bool isCacheEntry(std::string_view path) {
    std::string p(path);
    std::string parent = parentFolder(p);
    if (lastComponent(parent) != "flutter_build" || lastComponent(parentFolder(parent)) != ".dart_tool") return false;
    std::string name = lastComponent(p);
    return name.size() == 32 && name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Falling back to `now` gives an undatable folder an age of zero, so old keeps it instead of
// offering it for clearing.
Date lastUsed(const std::string& folder, Date now) { return newestChange(folder).value_or(now); }

// Sorts newest first, passes over the first three, then applies the one-day test to the rest. With
// ages of 0.5, 2, 3, 4 and 9 days, the last two are returned; with three entries or fewer the loop
// never runs.
std::vector<Used> old(std::vector<Used> entries, Date now) {
    std::stable_sort(entries.begin(), entries.end(), [](const Used& a, const Used& b) { return a.used > b.used; });
    std::vector<Used> out;
    for (size_t i = keptNewest; i < entries.size(); ++i)
        if (now - entries[i].used >= 86'400) out.push_back(entries[i]);
    std::sort(out.begin(), out.end(), [](const Used& a, const Used& b) { return a.path < b.path; });
    return out;
}

std::vector<std::string> projects(const std::vector<std::string>& folders) {
    std::set<std::string> seen, found;
    std::string home = Paths::userHome();
    for (const auto& folder : folders) {
        // Repeated, relative and home folders are passed over before anything is listed.
        if (!seen.insert(folder).second || !folder.starts_with("/") || folder == home) continue;
        std::vector<std::string> candidates{folder};
        for (const auto& e : folders::list(folder))
            if (!e.name.starts_with(".")) candidates.push_back(folder + "/" + e.name);
        // Both paths must exist, so a project that has no build cache is left out. Resolving links
        // before the insert makes two routes to one project collapse into a single set entry.
        for (const auto& c : candidates)
            if (exists(c + "/pubspec.yaml") && exists(c + "/.dart_tool/flutter_build"))
                found.insert(folders::realPath(c).value_or(c));
    }
    return {found.begin(), found.end()};
}

std::vector<BuildFolder> measure(const std::vector<std::string>& projects, Date now,
                                 const ProjectBuilds::MeasureFolder& sizeOf) {
    std::vector<BuildFolder> out;
    for (const auto& project : projects) {
        std::string caches = project + "/.dart_tool/flutter_build";
        std::vector<Used> entries;
        for (const auto& e : folders::list(caches)) {
            std::string path = caches + "/" + e.name;
            if (e.directory && !e.link && isCacheEntry(path)) entries.push_back(Used{path, lastUsed(path, now)});
        }
        for (const auto& entry : old(entries, now)) {
            auto b = ProjectBuilds::measured(entry.path, projectName(project), project, kind, sizeOf(entry.path),
                                             (now - entry.used) / 86'400, true);
            // The floor is compared with the whole allocated size, not with the part that clearing
            // would free.
            if (b.gb >= cacheFloorGB) out.push_back(std::move(b));
        }
    }
    return out;
}

}  // namespace FlutterCaches
}  // namespace tolvar
