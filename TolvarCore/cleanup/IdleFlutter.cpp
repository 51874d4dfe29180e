/*
 * Picks out quiet Flutter worktrees, measures their build output and deletes it on request. idle
 * chooses the worktrees, and measure turns the paths from folders into sized records. Those
 * records may be stale by the time they reach clear, so it asks again whether each project is idle
 * and runs folders once more before removing anything. Doubtful cases lean towards keeping: a tree
 * too large to walk counts as just edited, and a "build" folder too large to search counts as
 * holding a release.
 */
#include "cleanup/IdleFlutter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "cleanup/TreeEntries.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::IdleFlutter {

namespace {

constexpr long entryLimit = 50'000;
constexpr double gbFloor = 0.05;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool hasFlutterProject(const std::string& path) {
    if (exists(path + "/pubspec.yaml")) return true;
    for (const auto& e : folders::list(path))
        if (!e.name.starts_with(".") && exists(path + "/" + e.name + "/pubspec.yaml")) return true;
    return false;
}

std::vector<Tree> idle(const std::vector<Tree>& trees, double quietHours, Date now,
                       const std::function<std::optional<Date>(const Tree&)>& edited) {
    double quiet = quietHours * 3'600;
    std::vector<Tree> out;
    for (const auto& t : trees) {
        double quietFor = now - t.quietSince();
        // A merged, clean tree quiet for three hours is finished even when `quietHours` is 48, and
        // it stays excluded however long it rests.
        bool finished = t.merged && t.changed == 0 && !t.inUse && !t.locked && quietFor >= 3'600;
        // The cheap facts are tested first, so `edited` is called just for trees that pass them
        // all. Any lock value counts, whatever its text.
        if (finished || t.inUse || t.locked || quietFor < quiet || !hasFlutterProject(t.path)) continue;
        auto last = edited(t);
        // No edit date lets the tree through, since its quiet time has already passed the test
        // above.
        if (!last || now - *last >= quiet) out.push_back(t);
    }
    return out;
}

// Walks everything below the folder and keeps the latest modification time; the folder's own time
// is not looked at. The result is empty when no entry could be dated.
std::optional<Date> lastEdit(const std::string& path, long limit, Date now) {
    std::set<std::string, std::less<>> skip(ProjectBuilds::skipNames().begin(), ProjectBuilds::skipNames().end());
    skip.insert(outputNames.begin(), outputNames.end());
    skip.insert(editSkipNames.begin(), editSkipNames.end());
    std::optional<Date> newest;
    long count = 0;
    bool tooMany = false;
    eachEntryBelow(path, [&](const TreeEntry& e) {
        // Counted before the name test, so a skipped folder uses up one entry of the limit, but
        // its contents use none.
        if (++count > limit) {
            tooMany = true;
            return TreeStep::stop;
        }
        if (skip.count(e.name)) return TreeStep::skip;
        struct stat st {};
        // lstat dates a link itself, so a change to the file it points at elsewhere does not count
        // as an edit here.
        if (::lstat((path + "/" + e.relative).c_str(), &st) == 0) {
            Date d{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
            if (!newest || d > *newest) newest = d;
        }
        return TreeStep::next;
    });
    // The newest date found so far may miss a later edit, so it is dropped in favour of `now`,
    // which makes idle see a fresh edit.
    if (tooMany) return now;
    return newest;
}

bool holdsReleaseApp(const std::string& path, long limit) {
    long count = 0;
    bool release = false;
    eachEntryBelow(path, [&](const TreeEntry& e) {
        std::string name = lowercased(e.name);
        std::string ext(pathExtension(name));
        // Names are compared in lower case: "App-Release.apk" matches and "app-debug.apk" does
        // not. Passing the limit also answers true, so folders leaves that "build" alone.
        if (++count > limit || ext == "aab" || ext == "ipa" ||
            (ext == "apk" && name.find("release") != std::string::npos)) {
            release = true;
            return TreeStep::stop;
        }
        return TreeStep::next;
    });
    return release;
}

std::vector<std::string> folders(const std::string& root) {
    std::vector<std::string> candidates{root};
    // Inside this function `folders::` still means the namespace, because a name before `::` is
    // looked up without regard to functions.
    for (const auto& e : folders::list(root))
        if (!e.name.starts_with(".")) candidates.push_back(root + "/" + e.name);
    std::vector<std::string> taken;
    for (const auto& c : candidates) {
        if (!exists(c + "/pubspec.yaml")) continue;
        for (auto name : outputNames) {
            std::string folder = c + "/" + std::string(name);
            if (!folders::isPlainFolder(folder)) continue;
            if (name == "build" && holdsReleaseApp(folder, entryLimit)) continue;
            taken.push_back(folder);
        }
    }
    // The paths are checked together in one call, and whatever is not reported as ignored is
    // dropped. An empty answer therefore leaves nothing to clear.
    auto ignored = ProjectBuilds::ignoredPaths(taken, root, true);
    std::erase_if(taken, [&](const std::string& f) { return !ignored.count(f); });
    return taken;
}

std::vector<BuildFolder> measure(const std::vector<Tree>& trees, Date now, const ProjectBuilds::MeasureFolder& sizeOf) {
    std::vector<BuildFolder> out;
    for (const auto& t : trees) {
        for (const auto& folder : folders(t.path)) {
            auto b = ProjectBuilds::measured(folder, lastComponent(t.path), t.path, kind, sizeOf(folder),
                                             (now - t.quietSince()) / 86'400, true);
            if (b.gb >= gbFloor) out.push_back(std::move(b));
        }
    }
    // Trees of equal size keep the order in which they were given.
    std::stable_sort(out.begin(), out.end(), [](const BuildFolder& a, const BuildFolder& b) { return a.gb > b.gb; });
    return out;
}

ProjectBuilds::Cleared clear(const std::vector<BuildFolder>& given, const StillIdle& stillIdle,
                             std::vector<std::string>* clearedProjects) {
    std::map<std::string, std::vector<BuildFolder>> groups;
    // Grouping by project path means stillIdle is asked once per project, however many of its
    // folders were given.
    for (const auto& f : given) groups[f.projectPath].push_back(f);
    ProjectBuilds::Cleared result;
    std::string home = Paths::userHome();
    for (const auto& [project, group] : groups) {
        const std::string& name = group.front().project;
        if (!stillIdle || !stillIdle(project)) {
            result.skipped.push_back(name);
            continue;
        }
        // What each folder is as this look starts: the remover deletes only that, with nothing
        // in it newer than the look.
        const FileTime checkedAt = preciseClockNow();
        std::map<std::string, items::Identity> judged;
        for (const auto& f : group)
            if (auto id = items::identify(f.path)) judged.emplace(f.path, *id);
        // The given list is not enough to delete by: a folder must be offered again now, so one
        // that has since gained a release app is left alone.
        auto offered = folders(project);
        std::set<std::string> mayGo(offered.begin(), offered.end());
        bool any = false;
        for (const auto& f : group) {
            auto id = judged.find(f.path);
            if (!mayGo.count(f.path) || id == judged.end()) continue;
            // The parent folder is stamped on both sides of the removal. The pair is recorded when
            // the stamp changed, even if the removal failed, since a failed attempt may still have
            // altered the parent.
            const auto before = FolderStamp::of(parentFolder(f.path));
            const bool removed = folders::removeItem(f.path, home, id->second, checkedAt).ok();
            if (auto after = FolderStamp::of(parentFolder(f.path));
                before && after && before->sameFolder(*after) && !(*before == *after))
                result.touched.emplace_back(*before, *after);
            if (!removed) continue;
            // Adds the size from the earlier measurement; nothing is measured again here.
            result.freedGB += f.gb;
            any = true;
        }
        // One removed folder is enough for the project to count as cleared; it is reported as
        // skipped when none went.
        if (any) {
            if (clearedProjects) clearedProjects->push_back(name);
        } else {
            result.skipped.push_back(name);
        }
    }
    return result;
}

}  // namespace tolvar::IdleFlutter
