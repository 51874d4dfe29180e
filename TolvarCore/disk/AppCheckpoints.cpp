/*
 * Finds the checkpoint folders that disk rules name, judges whether one may be cleared unasked,
 * and empties it. look turns each rule into paths through places and records size, identity and
 * time for those that exist; clearNow decides from that record alone; clear checks the folder
 * again against it before deleting. A Found must come from look to be clearable, as clear refuses
 * one without an identity. text words the advice, and also gives clear's refusal while the app
 * runs.
 */
#include "disk/AppCheckpoints.hpp"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "drill/GrowthDrill.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/VCS.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::AppCheckpoints {

namespace {

// Prefixes relative to the home folder. Each ends in "/", so a match stops at a whole folder name
// and the rest of the path can be appended directly.
struct Twin {
    const char* mac;
    std::vector<const char*> here;
};

// macOS places under the home folder and where the same data lives on this system.
const std::vector<Twin>& twins() {
    static const std::vector<Twin> table{
        {"Library/Application Support/", {".config/", ".local/share/"}},
        {"Library/Caches/", {".cache/"}},
        {"Library/Logs/", {".local/state/"}},
    };
    return table;
}

// Follows links, so a folder reached through one is still found and measured; clear is what turns
// it down.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string Found::app() const { return rule.app ? *rule.app : lastComponent(path); }

CheckpointFolder Found::folder() const { return CheckpointFolder{rule.id, app(), path, gb, appRunning, rule.cost}; }

std::vector<std::string> places(const std::string& rulePath, const std::string& home) {
    if (!rulePath.starts_with("~/")) return {rulePath};
    std::string below = rulePath.substr(2);
    // Dropping only the "~" keeps the slash: "~/.cache/X" with home "/home/u" gives
    // "/home/u/.cache/X".
    std::vector<std::string> out{home + rulePath.substr(1)};
    // The place as written stays first and twins are added after it: "~/Library/Caches/X" gives
    // "/home/u/Library/Caches/X", then "/home/u/.cache/X". Nothing is tested for existence here.
    for (const auto& twin : twins())
        if (below.starts_with(twin.mac))
            for (const char* here : twin.here)
                out.push_back(home + "/" + here + below.substr(std::string_view(twin.mac).size()));
    return out;
}

std::vector<Found> look(const std::vector<Rule>& local, const std::vector<Rule>& pack,
                        const std::vector<DrillRequest::App>& running, const std::string& home,
                        const std::function<double(const std::string&)>& measure) {
    // The order here is the order of the result. Two rules that name the same folder give two
    // entries.
    std::vector<Rule> rules = local;
    rules.insert(rules.end(), pack.begin(), pack.end());
    std::vector<Found> out;
    for (const auto& rule : rules) {
        // Paths are tested literally and "*" is not expanded, so a rule with a pattern is passed
        // over. A rule that doesn't set `checkpoints` counts as not being about them.
        if (!rule.checkpoints.value_or(false) || rule.path.find('*') != std::string::npos) continue;
        for (const auto& path : places(rule.path, home)) {
            if (!isFolder(path)) continue;
            // A rule without an app counts as not running, as there is no name to look for.
            bool appRunning = rule.app && GrowthDrill::isRunning(*rule.app, path, running);
            // The clock is read before the folder is identified and measured. Whatever the app
            // writes while the measuring goes on is then newer than `lookedAt`, and clear leaves
            // it alone.
            struct timespec began {};
            ::clock_gettime(CLOCK_REALTIME, &began);
            const double lookedAt = static_cast<double>(began.tv_sec) + static_cast<double>(began.tv_nsec) / 1e9;
            auto seen = items::identify(path);
            out.push_back(Found{rule, path, measure(path), appRunning, seen, lookedAt});
        }
    }
    return out;
}

// With capGB 5 and lowGB 20, a folder of 5 GB is cleared whatever the free space, one of 0.6 GB
// only while less than 20 GB is free, and one of 0.3 GB not at all.
bool clearNow(const Found& found, Config::TidyMode mode, double capGB, std::optional<double> realFreeGB, double lowGB) {
    if (mode != Config::TidyMode::auto_ || found.appRunning) return false;
    // The negated comparison also turns away a size that is not a number.
    if (!(found.gb >= 0.1)) return false;
    if (found.gb >= capGB) return true;
    // An unknown free space, or a lowGB of zero or less, switches this second ground off and
    // leaves the cap alone to decide.
    return realFreeGB && lowGB > 0 && *realFreeGB < lowGB && found.gb >= 0.5;
}

std::optional<double> clear(const Found& found, const std::function<std::vector<DrillRequest::App>()>& running,
                            const std::string& home, std::string* why, std::vector<std::string>* kept) {
    auto refuse = [&](std::string reason) -> std::optional<double> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    // The running apps are asked for anew, since the app may have been started after the look;
    // `found.appRunning` is not relied on.
    if (found.rule.app && GrowthDrill::isRunning(*found.rule.app, found.path, running())) {
        Found now = found;
        // The copy is marked as running so that text says the folder can be cleared once the app
        // quits.
        now.appRunning = true;
        return refuse(text(now, Config::TidyMode::alert));
    }
    // Clearing deletes for good: never through a link anywhere in the path, never anything a
    // working copy keeps, never what changed since the look, never another file system.
    std::string cause;
    auto now = items::identify(found.path, &cause);
    if (!now) return refuse(cause + "; nothing was deleted.");
    if (now->kind != items::Kind::folder) return refuse(found.path + " is not a folder itself; nothing was deleted.");
    if (!found.seen)
        return refuse("Tolvar can't tell " + found.path + " is still what it looked at; nothing was deleted.");
    if (auto still = items::stillAsJudged(found.path, *found.seen, found.lookedAt); !still)
        return refuse(still.why() + "; nothing was deleted.");
    if (items::isMountPoint(found.path))
        return refuse(found.path + " is where another file system is mounted; nothing was deleted.");
    // The marker is looked for from the real path, so that a working copy is found by where the
    // folder truly lies. A path that can't be resolved is refused too.
    const auto real = folders::realPath(found.path);
    if (!real || VCS::marker(*real, std::nullopt))
        return refuse(found.path + " lies in a version-controlled folder; nothing was deleted.");
    // The guard is asked about a made-up entry inside the folder, because entries are what gets
    // deleted while the folder itself stays.
    if (!GrowthDrill::mayDelete(found.path + "/x", home, {home}))
        return refuse(found.path + " is a place Tolvar doesn't delete in; nothing was deleted.");
    auto entries = folders::list(found.path);
    if (entries.empty()) return refuse(found.path + " is empty.");
    bool any = false;
    std::vector<std::string> mounts;
    for (const auto& e : entries) {
        // Entries go one by one, and one that fails doesn't hold up the rest.
        const std::string entry = found.path + "/" + e.name;
        // Nothing in it newer than the look: what the app wrote since stays.
        auto removal = folders::removeItem(entry, home, std::nullopt, fileTimeOf(found.lookedAt));
        mounts.insert(mounts.end(), removal.kept.begin(), removal.kept.end());
        // What went around a mount point kept inside the entry counts as cleared.
        if (removal.ok() || (!removal.kept.empty() && removal.kept.front() != entry)) any = true;
    }
    // Filled before the refusal below, so the caller learns of the mount points even when nothing
    // went. With entry "/a/b", a kept "/a/b/mnt" means the rest of it went; a kept "/a/b" means
    // the entry is the mount point itself and nothing did.
    if (kept) *kept = mounts;
    if (!any) return refuse("None of the entries of " + found.path + " could be deleted.");
    // This is the size from the look, not a sum of what was deleted: entries that stayed are still
    // counted in it.
    return found.gb;
}

std::string text(const Found& found, Config::TidyMode mode) {
    std::string app = found.app();
    std::string head = app + "'s checkpoints of AI edits take " + gbWords(found.gb);
    const std::string settings = " To have Tolvar do it on its own: config.json: care.appCheckpoints set to auto.";
    // The settings hint is left out here, since the automatic mode it advises is already on.
    if (mode == Config::TidyMode::auto_)
        return head + (found.appRunning ? ". Tolvar clears them once " + app + " quits." : ".");
    if (found.appRunning) return head + "; they can be cleared once " + app + " quits." + settings;
    return head + "." + settings;
}

}  // namespace tolvar::AppCheckpoints
