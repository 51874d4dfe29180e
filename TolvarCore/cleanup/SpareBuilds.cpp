/*
 * Next.js servers are read from the process list, grouped by working folder, and compared with the
 * build folders on disk, so a build counts as spare only relative to the servers running at that
 * moment. Paths on both sides have their links resolved first, because the matching is plain
 * string comparison. The listing path runs from servers through folders and spare to measureNext,
 * and measure adds the Flutter caches. Clearing repeats that search instead of relying on the list
 * it was given, since servers may have started or builds changed in between.
 */
#include "cleanup/SpareBuilds.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "cleanup/FlutterCaches.hpp"
#include "cleanup/TreeEntries.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "platform/ProcFS.hpp"
#include "sessions/EditorFolders.hpp"
#include "sessions/SessionRoots.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar::SpareBuilds {

namespace {

// In gigabytes. Smaller builds are left out of the listing, and therefore clear skips a folder
// that has shrunk below this since it was listed.
constexpr double gbFloor = 0.05;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A path that cannot be resolved, such as a build folder that does not exist yet, stays as
// written, so callers always get something to compare.
std::string resolved(const std::string& path) { return folders::realPath(path).value_or(path); }

// The dash is required: ".next-old" matches, ".nextfoo" does not. clear applies the same test
// again before deleting.
bool isNextName(std::string_view name) { return name == ".next" || name.starts_with(".next-"); }

// The environment is a run of NUL-separated KEY=value entries. Including "=" in the prefix keeps a
// longer key that begins with the same letters from matching, and the first match wins.
std::optional<std::string> environmentValue(pid_t pid, std::string_view key) {
    auto environ = procfs::readProcess(pid, "environ");
    if (!environ) return std::nullopt;
    std::string prefix = std::string(key) + "=";
    for (const auto& entry : piecesOf(*environ, '\0'))
        if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    return std::nullopt;
}

}  // namespace

std::optional<Found> found(const std::string& entry, Date now) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link named ".next" is not taken for a build.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (!isNextName(lastComponent(entry))) return std::nullopt;
    std::string id = entry + "/BUILD_ID";
    bool complete = exists(id);
    // Without "BUILD_ID", a "server" or "cache" entry is still enough to accept the folder, as an
    // incomplete build.
    if (!complete && !exists(entry + "/server") && !exists(entry + "/cache")) return std::nullopt;
    std::optional<Date> modified = complete ? modifiedAt(id) : std::nullopt;
    if (!modified) modified = newestChange(entry);
    // A build whose date cannot be read is dated now. Its age is then zero, which keeps it under
    // the one-day limit in spare.
    return Found{resolved(entry), modified.value_or(now), complete};
}

std::vector<Found> folders(const std::string& project, Date now) {
    bool next = false;
    for (const char* config : {"next.config.ts", "next.config.js", "next.config.mjs", "next.config.cjs"})
        if (exists(project + "/" + config)) next = true;
    std::vector<Found> out;
    if (!next) return out;
    for (const auto& e : folders::list(project))
        if (auto f = found(project + "/" + e.name, now)) out.push_back(std::move(*f));
    return out;
}

std::vector<Server> servers() {
    std::vector<Server> out;
    for (pid_t pid : procfs::listPids()) {
        auto cmdline = procfs::readProcess(pid, "cmdline");
        if (!cmdline) continue;
        auto args = piecesOf(*cmdline, '\0');
        if (args.empty()) continue;
        // A process counts in one of two ways: its first argument begins with "next-server", or it
        // is a launcher such as "node /p/node_modules/.bin/next dev". Requiring "start" or "dev"
        // leaves out commands like "next build".
        bool server = args[0].starts_with("next-server");
        if (!server) {
            bool next =
                std::any_of(args.begin(), args.end(), [](const std::string& a) { return lastComponent(a) == "next"; });
            bool starts =
                std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "start" || a == "dev"; });
            if (!next || !starts) continue;
        }
        auto cwd = procfs::readProcessLink(pid, "cwd");
        if (!cwd) continue;
        Server s;
        s.project = resolved(*cwd);
        std::string dist = environmentValue(pid, "NEXT_DIST_DIR").value_or("");
        if (dist.empty()) dist = ".next";
        // A relative folder is taken from the working folder: "./.next-b" in /p becomes
        // /p/./.next-b and then /p/.next-b. The lexical clean-up matters when the folder does not
        // exist and cannot be resolved.
        std::string served = dist.starts_with("/") ? dist : s.project + "/" + dist;
        s.serves = resolved(std::filesystem::path(served).lexically_normal().string());
        for (const auto& f : EditorFolders::openFiles(pid)) s.open.push_back(resolved(f));
        s.launcher = !server;
        out.push_back(std::move(s));
    }
    return out;
}

// With .next served, .next-a complete and 3 days old, .next-b complete and 2 days old, and .next-c
// incomplete and 5 days old, .next-b is kept as the newest complete build and .next-a and .next-c
// are returned.
std::vector<Found> spare(const std::vector<Found>& found, const std::vector<Server>& servers, Date now) {
    std::vector<Server> considered;
    for (const auto& s : servers)
        if (!s.launcher) considered.push_back(s);
    // Launchers decide what is served only when no actual server was found.
    if (considered.empty()) considered = servers;
    std::set<std::string> served;
    for (const auto& s : considered) served.insert(s.serves);
    bool servesOne = std::any_of(found.begin(), found.end(), [&](const Found& f) { return served.count(f.path); });
    // If none of the found builds is the served one, the servers' folder is not understood well
    // enough to call the others spare, so nothing is returned.
    if (considered.empty() || !servesOne) return {};
    std::vector<Found> candidates;
    for (const auto& f : found) {
        if (served.count(f.path)) continue;
        // Open files are checked for launchers too. The added "/" stops a file in .next-old from
        // protecting .next.
        bool read = std::any_of(servers.begin(), servers.end(), [&](const Server& s) {
            return std::any_of(s.open.begin(), s.open.end(),
                               [&](const std::string& o) { return o.starts_with(f.path + "/"); });
        });
        if (!read) candidates.push_back(f);
    }
    const Found* newest = nullptr;
    // Incomplete builds cannot be the one kept. On equal dates the earlier candidate stays.
    for (const auto& c : candidates)
        if (c.complete && (!newest || c.modified > newest->modified)) newest = &c;
    std::vector<Found> out;
    for (const auto& c : candidates)
        if ((!newest || c.path != newest->path) && now - c.modified >= 86'400) out.push_back(c);
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    return out;
}

std::vector<BuildFolder> measureNext(Date now, const ProjectBuilds::MeasureFolder& sizeOf) {
    std::map<std::string, std::vector<Server>> byProject;
    // Servers sharing a working folder are judged together, so each one's build is protected from
    // the others' pass.
    for (auto& s : servers()) byProject[s.project].push_back(std::move(s));
    std::vector<BuildFolder> out;
    for (const auto& [project, group] : byProject) {
        auto spareOnes = spare(folders(project, now), group, now);
        std::vector<std::string> paths;
        for (const auto& f : spareOnes) paths.push_back(f.path);
        auto ignored = ProjectBuilds::ignoredPaths(paths, project, true);
        for (const auto& f : spareOnes) {
            // A spare build goes on only if ignoredPaths returned its path.
            if (!ignored.count(f.path)) continue;
            auto b = ProjectBuilds::measured(f.path, projectName(project), project, kind, sizeOf(f.path),
                                             (now - f.modified) / 86'400, true);
            if (b.gb >= gbFloor) out.push_back(std::move(b));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const BuildFolder& a, const BuildFolder& b) { return a.gb > b.gb; });
    return out;
}

std::vector<BuildFolder> measure(const std::optional<std::vector<std::string>>& sessionFolders, Date now,
                                 const ProjectBuilds::MeasureFolder& sizeOf) {
    std::vector<std::string> folders;
    // An empty list is different from no list: it gives no folders for Flutter and starts no
    // session scan.
    if (sessionFolders)
        folders = *sessionFolders;
    else
        for (const auto& session : Sessions::scan(SessionRoots::standard())) folders.push_back(session.folder);
    auto out = measureNext(now, sizeOf);
    auto flutter = FlutterCaches::measure(FlutterCaches::projects(folders), now, sizeOf);
    out.insert(out.end(), flutter.begin(), flutter.end());
    std::stable_sort(out.begin(), out.end(), [](const BuildFolder& a, const BuildFolder& b) { return a.gb > b.gb; });
    return out;
}

ProjectBuilds::Cleared clear(const std::vector<BuildFolder>& folders, Date now,
                             const ProjectBuilds::MeasureFolder& sizeOf, const IdleFlutter::StillIdle& stillIdle) {
    // Idle Flutter folders have their own remover, and its result is the starting total that the
    // remaining deletions add to.
    std::vector<BuildFolder> idle, rest;
    for (const auto& f : folders) (f.kind == IdleFlutter::kind ? idle : rest).push_back(f);
    ProjectBuilds::Cleared result;
    if (!idle.empty()) result = IdleFlutter::clear(idle, stillIdle);
    if (rest.empty()) return result;

    std::vector<std::string> cacheProjects;
    for (const auto& f : rest)
        if (f.kind == FlutterCaches::kind &&
            std::find(cacheProjects.begin(), cacheProjects.end(), f.projectPath) == cacheProjects.end())
            cacheProjects.push_back(f.projectPath);
    // What each folder is as this look starts: the remover deletes only that, with nothing in it
    // newer than the look.
    const FileTime checkedAt = preciseClockNow();
    // Identities are taken before the measuring below, which gives a folder time to be replaced.
    // One that cannot be identified gets no entry and is skipped later.
    std::map<std::string, items::Identity> judged;
    for (const auto& f : rest)
        if (auto id = items::identify(f.path)) judged.emplace(f.path, *id);
    auto fresh = measureNext(now, sizeOf);
    auto caches = FlutterCaches::measure(cacheProjects, now, sizeOf);
    fresh.insert(fresh.end(), caches.begin(), caches.end());
    // The map points into fresh, which must not grow or be reordered from here on.
    std::map<std::string, const BuildFolder*> byPath;
    for (const auto& f : fresh) byPath.emplace(f.path, &f);

    std::string home = Paths::userHome();
    for (const auto& f : rest) {
        auto it = byPath.find(f.path);
        std::string name = lastComponent(f.path);
        bool ours = isNextName(name) || FlutterCaches::isCacheEntry(f.path);
        auto id = judged.find(f.path);
        // The order matters: removal is tried only once the folder is found spare again, has an
        // expected name and has a recorded identity. Any failed condition, including the removal
        // itself, reports the project as skipped and adds nothing to the freed total.
        if (it != byPath.end() && ours && id != judged.end() &&
            folders::removeItem(f.path, home, id->second, checkedAt).ok())
            result.freedGB += it->second->gb;
        else
            result.skipped.push_back(f.project);
    }
    return result;
}

}  // namespace tolvar::SpareBuilds
