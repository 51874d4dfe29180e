// The last look before a worktree goes: it is fetched afresh, its new build output cleared, and every reason to keep it
// asked again right before it is set aside.
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "cleanup/ProjectBuilds.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Runners.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::Worktrees {

namespace {

// Guards the map from lastRemovals. As a function's own static it is built on first use, and the
// language makes that first use thread-safe.
std::mutex& removalsLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a bare reference, so hold removalsLock for as long as the map or an iterator into it
// is in use.
std::map<std::string, WorktreeSafety::Removal>& lastRemovals() {
    static std::map<std::string, WorktreeSafety::Removal> removals;
    return removals;
}

// lstat doesn't follow links, so a symbolic link to a folder answers false, and so does a missing
// path.
bool folderItself(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Git ends an untracked folder with a slash: "dist/" becomes "dist", and a name without one stays
// as it is.
std::string nameOf(const std::string& entry) {
    return entry.ends_with("/") ? entry.substr(0, entry.size() - 1) : entry;
}

}  // namespace

// Build folders go first, then junk, and the first entry that fails its check ends the work. What
// was removed before that stays removed. An unset list counts as an empty one.
std::optional<std::string> clearNewOutput(const Worktree& fresh) {
    const std::string home = Paths::userHome();
    const std::string inside = fresh.path + "/";
    for (const auto& entry : fresh.untrackedBuilds.value_or(std::vector<std::string>{})) {
        const std::string item = fresh.path + "/" + nameOf(entry);
        const std::string name = lastComponent(item);
        // Checked from left to right, so the folder's contents are looked at only once it is a
        // real folder with a build name.
        const bool still = item.starts_with(inside) && folderItself(item) && ProjectBuilds::isBuildName(name) &&
                           ProjectBuilds::kind(name, parentFolder(item)) && !ProjectBuilds::holdsRelease(item, 50'000);
        if (!still) return "its new " + entryHead(entry) + " changed since the last look";
        if (!folders::removeItem(item, home).ok()) return "its new " + entryHead(entry) + " couldn't be cleared";
    }
    for (const auto& entry : fresh.junk.value_or(std::vector<std::string>{})) {
        const std::string item = fresh.path + "/" + nameOf(entry);
        // A .DS_Store passes unless it is a folder, so one that has already vanished passes too.
        // Other junk must satisfy holdsOnly with an empty list of names.
        const bool still =
            item.starts_with(inside) &&
            (lastComponent(item) == ".DS_Store" ? !folderItself(item) : ProjectBuilds::holdsOnly(item, {}));
        if (!still) return "its " + entryHead(entry) + " changed since the last look";
        (void)folders::removeItem(item, home);
    }
    return std::nullopt;
}

// No value means the worktree was removed. The order matters: the cheap refusals come before
// anything is deleted, and a refusal after clearNewOutput keeps the worktree but not the cleared
// output.
std::optional<std::string> removeWhy(const Worktree& worktree, Date now, const std::vector<Service>& services,
                                     bool movingData, const WorktreeSafety::Tools& tools) {
    auto again = fresh(worktree, now);
    if (!again) return "git no longer lists it";
    if (!(movingData ? again->removableMovingData(now) : again->removable(now))) {
        auto why = again->keptBecause(now);
        return why.empty() ? std::string("it changed since the last look") : why.front();
    }
    if (auto stop = safetyStop(*again, services, std::nullopt)) return stop;
    if (auto stopped = clearNewOutput(*again)) return stopped;
    // Whatever is stamped from here on was not seen by the last look and keeps the worktree.
    const FileTime lookedAt = fileClockNow();
    // This has to follow the clearing, since leftover untracked output would be listed here. No
    // answer from git counts the same as changes: the worktree stays.
    auto status = runGit(again->path, {"status", "--porcelain"}, gitSeconds);
    if (!status || !status->empty()) return "git found changed or new files, or didn't answer";
    tools.reached("checked", again->path);
    WorktreeSafety::Removal done;
    std::string why;
    if (!WorktreeSafety::remove(again->path, worktree.repo, again->branch, again->head, movingData, std::nullopt, now,
                                tools, &done, &why, lookedAt))
        return why;
    // Only a successful removal gets this far, and a newer one replaces an unread record of the
    // same path.
    std::lock_guard guard(removalsLock());
    lastRemovals()[worktree.path] = std::move(done);
    return std::nullopt;
}

// Drops the reason, but a success still leaves its record for takeRemoval.
bool remove(const Worktree& worktree, Date now, const WorktreeSafety::Tools& tools) {
    return !removeWhy(worktree, now, {}, false, tools);
}

// Finding, moving out and erasing happen under one lock, so two callers can't both get the same
// record.
std::optional<WorktreeSafety::Removal> takeRemoval(const std::string& path) {
    std::lock_guard guard(removalsLock());
    auto it = lastRemovals().find(path);
    if (it == lastRemovals().end()) return std::nullopt;
    auto removal = std::move(it->second);
    lastRemovals().erase(it);
    return removal;
}

// An empty process list is still a given one and means no processes; only an unset one makes the
// live processes be read.
std::optional<std::string> safetyStop(const Worktree& worktree, const std::vector<Service>& services,
                                      const std::optional<std::vector<WorktreeSafety::Process>>& processes) {
    auto who = WorktreeSafety::usedBy(worktree.path, processes ? *processes : WorktreeSafety::processes(),
                                      WorktreeSafety::servicePaths(services));
    if (!who) return std::nullopt;
    return "in use: " + *who;
}

}  // namespace tolvar::Worktrees
