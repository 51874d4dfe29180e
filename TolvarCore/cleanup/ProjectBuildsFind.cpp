/*
 * Finds build folders in a project, drops those that version control keeps, measures what idle
 * projects hold and deletes what still qualifies. A depth-limited walk proposes candidates by name
 * and evidence, and the ignore check then asks each repository about its own share of them.
 * Measuring runs this for projects that have been idle long enough and are not in use. Clearing
 * relies on none of those earlier answers: it asks version control afresh and repeats the other
 * checks right before each removal. The ignore answers sit in one process-wide cache behind a
 * mutex, valid while a stamp of modification times and paths stays the same.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/VCS.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcFS.hpp"

// Finding build output, the ignore check with its cache, who uses a project, measuring and clearing.
namespace tolvar::ProjectBuilds {

namespace {

// Compared with the allocated size in units of 2^30 bytes, so the floor is about 51.2 MiB.
constexpr double gbFloor = 0.05;

// A path that cannot be resolved is returned as given, so callers always have something to
// compare.
std::string resolved(const std::string& path) { return folders::realPath(path).value_or(path); }

// Works on the text alone, without reading the disk: "/a/b/../c/" becomes "/a/c". The size test
// keeps "/" from turning into an empty string.
std::string standardizedPath(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The walk stays on the project's file system: a folder mounted inside is neither judged nor entered.
void walk(DirectoryWalker& walker, const std::string& folder, int depth, int maxDepth,
          const std::optional<folders::OnMount>& home, std::vector<Found>& out) {
    // The root is listed at depth 1, so with a maxDepth of 4 a build folder can lie at most four
    // levels below the root.
    if (depth > maxDepth) return;
    struct Met {
        std::string name;
        bool folder;
    };
    // Entries are gathered first and visited after the listing has ended, which allows sorting and
    // means the shared walker is not re-entered from its own callback.
    std::vector<Met> met;
    walker.list(folder, [&](int fd, const DirectoryWalker::Entry& e) {
        auto kind = e.kind;
        // Some file systems do not report an entry's type while listing. It is then asked for
        // relative to the open folder, without following links, so a link becomes `other` and is
        // passed.
        if (kind == DirectoryWalker::Kind::unknown) {
            struct stat st {};
            std::string name(e.name);
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            kind = S_ISDIR(st.st_mode) ? DirectoryWalker::Kind::folder : DirectoryWalker::Kind::other;
        }
        if (kind != DirectoryWalker::Kind::folder || e.name == ".git") return;
        std::string name(e.name);
        // Without a known mount for the root no folder can be shown to lie on it, so none is
        // accepted and the walk finds nothing.
        if (!home || !folders::onSameMount(*home, fd, name.c_str())) return;
        met.push_back(Met{std::move(name), true});
    });
    // Listing order is the file system's; name order makes every walk meet entries alike.
    std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.name < b.name; });
    for (const auto& m : met) {
        std::string path = joinPath(folder, m.name);
        // Hidden folders are judged before they are passed: ".venv" can be reported, while an
        // unknown hidden folder is skipped. A "build" without evidence has no kind and is entered
        // like any source folder.
        if (auto k = isBuildName(m.name) ? kind(m.name, folder) : std::nullopt) {
            out.push_back(Found{path, *k});
        } else if (!m.name.starts_with(".")) {
            walk(walker, path, depth + 1, maxDepth, home, out);
        }
    }
}

std::string mtimeText(const std::string& path) {
    struct stat st {};
    // A missing file gets a mark of its own, so creating or deleting one changes the stamp just as
    // editing it does.
    if (::stat(path.c_str(), &st) != 0) return "-";
    double seconds = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return shortestDecimal(seconds);
}

// A "gitdir:" or "commondir" value resolved against the folder it was read in.
std::string resolvedAgainst(const std::string& value, const std::string& base) {
    // The text comes from a file and may end in a line break. Read in "/p/wt",
    // "../main/.git/worktrees/wt" becomes "/p/main/.git/worktrees/wt"; an absolute value is
    // returned without normalising.
    std::string v = trimmed(value);
    if (v.starts_with("/")) return v;
    return standardizedPath(joinPath(base, v));
}

}  // namespace

// ---- the cache ---------------------------------------------------------------------------------

UntrackedCache& UntrackedCache::shared() {
    static UntrackedCache cache;
    return cache;
}

std::optional<std::set<std::string>> UntrackedCache::lookUp(const std::string& key, const std::string& stamp) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    // An entry with another stamp counts as absent and stays until store() overwrites it. The set
    // is returned as a copy, so the caller can use it after the lock is released.
    if (it == entries_.end() || it->second.first != stamp) return std::nullopt;
    return it->second.second;
}

void UntrackedCache::store(const std::string& key, const std::string& stamp, std::set<std::string> found) {
    std::lock_guard guard(lock_);
    // Bounds the memory by dropping everything once more than 500 keys are held; the cost is that
    // those questions are asked again.
    if (entries_.size() > 500) entries_.clear();
    entries_[key] = {stamp, std::move(found)};
}

long UntrackedCache::asked() const {
    std::lock_guard guard(lock_);
    return asked_;
}

void UntrackedCache::countAsk() {
    std::lock_guard guard(lock_);
    ++asked_;
}

// ---- finding -----------------------------------------------------------------------------------

std::vector<Found> candidates(const std::string& root, int maxDepth) {
    std::vector<Found> out;
    DirectoryWalker walker;
    walk(walker, root, 1, maxDepth, folders::mountOf(AT_FDCWD, root.c_str()), out);
    return out;
}

std::vector<Found> find(const std::string& root, int maxDepth, GitAnswers* answers) {
    auto found = candidates(root, maxDepth);
    if (found.empty()) return found;
    std::vector<std::string> paths;
    for (const auto& f : found) paths.push_back(f.path);
    // The answer contains the same path strings that were passed in, which is what lets the erase
    // below match them. Erasing keeps the walk order.
    auto ignored = ignoredPaths(paths, root, true, answers);
    std::erase_if(found, [&](const Found& f) { return !ignored.count(f.path); });
    return found;
}

std::string ignoreStamp(const std::string& root) {
    std::string gitFolder = joinPath(root, ".git");
    // In a linked worktree or a submodule ".git" is a file naming the real git folder; 7 is the
    // length of "gitdir:".
    if (auto text = readFile(gitFolder, 64 * 1024); text && text->starts_with("gitdir:"))
        gitFolder = resolvedAgainst(text->substr(7), root);
    std::string common = gitFolder;
    // A linked worktree has its own index but shares info/exclude with the main repository, and
    // "commondir" leads there. Without that file both folders are the same.
    if (auto text = readFile(joinPath(gitFolder, "commondir"), 64 * 1024)) common = resolvedAgainst(*text, gitFolder);
    std::vector<std::string> files{joinPath(gitFolder, "index"),     joinPath(root, ".gitignore"),
                                   joinPath(common, "info/exclude"), joinPath(Paths::userHome(), ".config/git/ignore"),
                                   joinPath(root, ".hg/dirstate"),   joinPath(root, ".hgignore"),
                                   joinPath(root, ".svn/wc.db")};
    std::vector<std::string> times;
    for (const auto& f : files) times.push_back(mtimeText(f));
    return joined(times, ",");
}

std::set<std::string> ignoredPaths(const std::vector<std::string>& folders, const std::string& root, bool useCache,
                                   GitAnswers* answers) {
    std::set<std::string> result;
    if (folders.empty()) return result;
    struct Group {
        VCS vcs;
        std::vector<std::string> paths;
    };
    std::map<std::string, Group> groups;
    // The outer optional tells whether the root was looked up, the inner one what came of it. A
    // root without version control is thus looked up once and not again for each folder.
    std::optional<std::optional<VCS::Location>> ofRoot;
    for (const auto& path : folders) {
        // The search starts at the folder's parent, so a repository nested in the project gets its
        // own group and answers for its own folders.
        auto location = VCS::marker(parentFolder(path), root);
        if (!location) {
            if (!ofRoot) ofRoot = VCS::find(root);
            location = *ofRoot;
        }
        if (!location) {
            result.insert(path);  // under no version control: nobody keeps it
            continue;
        }
        auto& group = groups[location->root];
        group.vcs = location->vcs;
        group.paths.push_back(path);
    }
    auto& cache = UntrackedCache::shared();
    for (const auto& [vcsRoot, group] : groups) {
        std::string key = vcsRoot + "|" + root;
        auto asked = group.paths;
        std::sort(asked.begin(), asked.end());
        // The paths are part of the stamp, so a different set of folders misses the cache; sorting
        // makes the same set match in whatever order it came.
        std::string stamp = ignoreStamp(vcsRoot) + "|" + joined(asked, "|");
        if (useCache) {
            if (auto found = cache.lookUp(key, stamp)) {
                result.insert(found->begin(), found->end());
                continue;
            }
        }
        // Counted only when the cache did not answer. A call with useCache false also comes here,
        // and its fresh answer still replaces the stored one below.
        cache.countAsk();
        std::set<std::string> found;
        if (group.vcs == VCS::git) {
            found = VCS::gitUntracked(group.paths, vcsRoot, answers);
        } else {
            // These systems are asked with resolved paths, and the map turns each answer back into
            // the spelling the caller gave. Without it a project reached through a link would
            // match nothing in the result.
            std::vector<std::string> real;
            std::map<std::string, std::string> given;
            for (const auto& p : group.paths) {
                real.push_back(resolved(p));
                given[real.back()] = p;
            }
            for (const auto& r : VCS::untracked(real, group.vcs, resolved(vcsRoot)))
                if (auto it = given.find(r); it != given.end()) found.insert(it->second);
        }
        cache.store(key, stamp, found);
        result.insert(found.begin(), found.end());
    }
    return result;
}

std::vector<Finished> finishedProjects(const std::vector<AgentSession>& sessions, Date now) {
    std::map<std::string, Date> latest;
    for (const auto& s : sessions) {
        if (s.folder.empty() || !s.folder.starts_with("/")) continue;
        // emplace leaves an existing date alone, so the next line raises it only when this session
        // is later. Each folder ends with its latest activity.
        auto [it, fresh] = latest.emplace(s.folder, s.lastActive);
        if (!fresh && s.lastActive > it->second) it->second = s.lastActive;
    }
    std::vector<Finished> out;
    std::string home = Paths::userHome();
    for (const auto& [folder, at] : latest) {
        double idle = (now - at) / 86'400;
        // Agent worktrees count as finished after 2 days, other folders after 14. The bound is
        // inclusive: 1,209,600 seconds give exactly 14 days, which is enough.
        double threshold = folder.find("/worktrees/") != std::string::npos ? 2 : 14;
        if (idle >= threshold && folder != home && fileExists(folder)) out.push_back(Finished{folder, idle});
    }
    return out;  // the map keeps them by path
}

std::vector<std::string> runningFolders() {
    std::vector<std::string> out;
    // The folders are resolved because inUse() compares them with a resolved project path.
    for (pid_t pid : procfs::listPids())
        if (auto cwd = procfs::readProcessLink(pid, "cwd")) out.push_back(resolved(*cwd));
    return out;
}

bool inUse(const std::string& path, const std::optional<std::vector<std::string>>& running,
           const std::optional<std::vector<EditorFolders::Open>>& editors) {
    std::string p = resolved(path);
    // The closing slash keeps "/p/app" from matching a process in "/p/app2"; the folder itself is
    // tested separately.
    std::string q = p.ends_with("/") ? p : p + "/";
    // An absent list means "look it up now", while an empty one is taken as the fact that nothing
    // runs.
    auto folders = running ? *running : runningFolders();
    for (const auto& f : folders)
        if (f == p || f.starts_with(q)) return true;
    return editors ? EditorFolders::isOpen(path, *editors) : EditorFolders::isOpen(path);
}

std::vector<BuildFolder> measure(const std::vector<AgentSession>& sessions, Date now, const MeasureFolder& sizeOf) {
    // Both lists are read once and serve all projects, instead of a scan of the processes for
    // each.
    auto running = runningFolders();
    auto editors = EditorFolders::open();
    std::vector<BuildFolder> out;
    for (const auto& project : finishedProjects(sessions, now)) {
        // Stands before find() so that a project in use costs neither a walk nor a measurement.
        if (inUse(project.path, running, editors)) continue;
        for (const auto& f : find(project.path, 4)) {
            auto b = measured(f.path, lastComponent(project.path), project.path, f.kind, sizeOf(f.path),
                              project.idleDays, std::nullopt);
            if (b.gb >= gbFloor) out.push_back(std::move(b));
        }
    }
    // Stable, so folders of equal size keep the order of project path and then of the walk.
    std::stable_sort(out.begin(), out.end(), [](const BuildFolder& a, const BuildFolder& b) { return a.gb > b.gb; });
    return out;
}

BuildFolder measured(const std::string& path, const std::string& project, const std::string& projectPath,
                     std::string_view kind, FolderBytes bytes, double idleDays, std::optional<bool> spare) {
    // The values are positional and must follow BuildFolder's field order, with the private size
    // after the idle days. 536,870,912 bytes become 0.5.
    return BuildFolder{path,
                       project,
                       projectPath,
                       std::string(kind),
                       static_cast<double>(bytes.allocated) / bytesPerGB,
                       idleDays,
                       static_cast<double>(bytes.privateBytes) / bytesPerGB,
                       spare};
}

// ---- clearing ----------------------------------------------------------------------------------

Cleared clear(const std::vector<BuildFolder>& folders, const SpareCleaner& spare) {
    bool any =
        std::any_of(folders.begin(), folders.end(), [](const BuildFolder& f) { return !f.spare.value_or(false); });
    // With only spare folders the overload returns before it reads either list, so the scans can
    // be left out. A folder whose mark is absent counts as not spare.
    if (!any) return clear(folders, spare, {}, {});
    return clear(folders, spare, runningFolders(), EditorFolders::open());
}

Cleared clear(const std::vector<BuildFolder>& folders, const SpareCleaner& spare,
              const std::vector<std::string>& running, const std::vector<EditorFolders::Open>& editors) {
    Cleared result;
    std::vector<BuildFolder> spareOnes, others;
    for (const auto& f : folders) (f.spare.value_or(false) ? spareOnes : others).push_back(f);
    if (!spareOnes.empty()) {
        if (spare) {
            // This assignment replaces the whole result, so it has to come before the other
            // folders add theirs.
            result = spare(spareOnes, Date::now());
        } else {
            for (const auto& f : spareOnes) {
                result.skipped.push_back(f.project);
                result.kept.push_back({f.path, "only the spare-build clearing clears it"});
            }
        }
    }
    if (others.empty()) return result;

    std::map<std::string, std::vector<std::string>> byProject;
    for (const auto& f : others) byProject[f.projectPath].push_back(f.path);
    std::set<std::string> ignored;
    for (const auto& [project, paths] : byProject) {
        // The cache is bypassed because a deletion follows; one call per project, since the check
        // takes a single search root.
        auto found = ignoredPaths(paths, project, false);
        ignored.insert(found.begin(), found.end());
    }
    std::string home = Paths::userHome();
    for (const auto& f : others) {
        std::string name = lastComponent(f.path);
        struct stat st {};
        // What the folder is as this look starts: the remover deletes only that, with nothing in
        // it newer than the look.
        const FileTime checkedAt = preciseClockNow();
        const auto judged = items::identify(f.path);
        // Only a folder itself: a link or a file of the same name is never build output. A folder
        // holding a release (an .apk, an .ipa, "outputs") is kept like any other release build.
        std::optional<std::string> why;
        // The tests run from cheap to costly and the first failure gives the reason. The path must
        // lie strictly below its project, and the evidence must still be there, not just the name.
        if (!judged || !(isBuildName(name) && f.path.starts_with(f.projectPath + "/") && ignored.count(f.path) &&
                         ::lstat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && kind(name, parentFolder(f.path))))
            why = "it is no longer build output that git ignores";
        else if (holdsRelease(f.path, 50'000))
            why = "it holds a release build (.aab, .apk, .ipa or outputs/)";
        else if (inUse(f.projectPath, running, editors))
            why = "its project is in use";
        if (why) {
            result.skipped.push_back(f.project);
            result.kept.push_back({f.path, *why});
            continue;
        }
        const auto before = FolderStamp::of(parentFolder(f.path));
        auto removal = folders::removeItem(f.path, home, judged, checkedAt);
        // The pair is recorded only if the parent is still the same folder and its stamp did
        // change, so a removal that altered nothing leaves no trace here.
        if (auto after = FolderStamp::of(parentFolder(f.path));
            before && after && before->sameFolder(*after) && !(*before == *after))
            result.touched.emplace_back(*before, *after);
        for (const auto& mount : removal.kept)
            result.kept.push_back({mount, "another file system is mounted there: it stays with everything under it"});
        // What lay around a kept mount point went; the measured rise tells what that freed.
        if (removal.ok() || (!removal.kept.empty() && removal.kept.front() != f.path &&
                             removal.why() == folders::keptMountsWords(removal.kept))) {
            // Reached also when the only thing left is a mount point inside the folder. If the
            // folder itself is the mount point, nothing went and it is skipped below. The amount
            // added is the size the caller passed in.
            result.freedGB += f.gb;
            result.cleared.push_back(f.path);
            continue;
        }
        result.skipped.push_back(f.project);
        // When kept mounts are the whole reason, the loop above has already listed them, and a
        // second entry would repeat it.
        if (removal.kept.empty() || removal.why() != folders::keptMountsWords(removal.kept))
            result.kept.push_back({f.path, removal.why()});
    }
    return result;
}

}  // namespace tolvar::ProjectBuilds
