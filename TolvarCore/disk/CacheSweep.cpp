#include "disk/CacheSweep.hpp"

#include "cleanup/ModelCaches.hpp"
#include "cleanup/XcodeBuilds.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "relief/CacheClearing.hpp"

namespace tolvar {

namespace {

std::string lastComponent(const std::string& path) {
    auto pieces = piecesOf(path, '/');
    return pieces.empty() ? path : pieces.back();
}

// Removes one item through the safe delete; the bytes that went: all it took, or, when a mount
// point inside was kept or something else stopped it, what no longer remains. Mount points kept go
// to `kept`; any other reason the removal stopped goes to `refused`. The remover checks again that
// the item is what the plan judged (when it judged it itself) and that nothing in it is newer.
std::int64_t removed(const std::string& path, const std::string& home, std::optional<items::Identity> judged,
                     double lookedAt, CacheSweep::Result& result) {
    auto size = FolderSize::measure(path).allocated;
    auto removal = folders::removeItem(path, home, judged, fileTimeOf(lookedAt));
    result.kept.insert(result.kept.end(), removal.kept.begin(), removal.kept.end());
    if (removal.ok()) return size;
    if (removal.kept.empty() || removal.why() != folders::keptMountsWords(removal.kept))
        result.refused.push_back(removal.why());
    return std::max<std::int64_t>(0, size - FolderSize::measure(path).allocated);
}

// Why a listed cache that is there cannot be cleared as it stands (reached through a link, itself
// a link, not a folder); none when it is a folder reached plainly, or is not there at all.
std::optional<std::string> notPlain(const std::string& folder, std::optional<items::Identity>& id) {
    std::string why;
    id = items::identify(folder, &why);
    if (!id) return fileExists(folder) ? std::optional<std::string>(why) : std::nullopt;
    if (id->kind == items::Kind::link) return folder + " is a link, and Tolvar never deletes through one";
    if (id->kind != items::Kind::folder) return folder + " is not a folder";
    return std::nullopt;
}

std::string noted(const std::string& folder, const std::string& why) {
    return lastComponent(folder) + " (" + why + ")";
}

// At most this many reasons a removal stopped are spelled out; the rest are counted.
constexpr std::size_t refusalsTold = 3;

}  // namespace

std::string CacheSweep::reached(const std::string& path) {
    std::string why;
    auto real = folders::resolvedPath(path, &why);
    if (!real || *real == path) return path;
    reachedBy[*real] = path;
    return *real;
}

CacheSweep CacheSweep::plan(const std::vector<std::string>& caches, const std::set<std::string>& running,
                            std::string why) {
    CacheSweep sweep;
    sweep.why = std::move(why);
    sweep.lookedAt = Date::now().seconds;
    for (const auto& path : caches) {
        if (Config::Care::isModelFolder(path)) {
            sweep.skipped.push_back(noted(path, "AI model files are never cleared as a cache"));
            continue;
        }
        auto user = cacheInUse(path, running);
        if (!user) {
            sweep.toEmpty.push_back(sweep.reached(expand(path)));
            continue;
        }
        auto name = lastComponent(path);
        std::vector<std::string> orphans;
        if (name == "DerivedData") orphans = XcodeBuilds::orphans(expand(path));
        std::string note = name + " (" + *user + " is running";
        if (orphans.empty()) {
            note += ")";
        } else {
            note += "; cleared its " + std::to_string(orphans.size()) + " build" + (orphans.size() == 1 ? "" : "s") +
                    " of projects that are gone)";
            sweep.toRemove.insert(sweep.toRemove.end(), orphans.begin(), orphans.end());
        }
        sweep.skipped.push_back(std::move(note));
    }
    for (const auto& list : {sweep.toEmpty, sweep.toRemove})
        for (const auto& folder : list) {
            std::optional<items::Identity> id;
            if (auto why = notPlain(folder, id))
                sweep.skipped.push_back(noted(folder, *why));
            else if (id)
                sweep.seen[folder] = *id;
        }
    return sweep;
}

CacheSweep::Result CacheSweep::run(const std::string& home, double settleSeconds) const {
    Result result{std::nullopt, 0, skipped, {}, why, {}, {}};
    auto before = realFreeGB("/");
    std::int64_t bytes = 0;
    // A folder missing at the plan or gone since has nothing to clear; one the plan could not take
    // is already named, and one that is no longer what the plan saw is named now.
    auto unchanged = [&](const std::string& folder) {
        if (auto asked = reachedBy.find(folder); asked != reachedBy.end()) {
            std::string why;
            if (folders::resolvedPath(asked->second, &why) != folder) {
                result.skipped.push_back(lastComponent(asked->second) +
                                         " (a link on its way changed since Tolvar looked at it)");
                return false;
            }
        }
        auto seenThen = seen.find(folder);
        if (seenThen == seen.end()) return false;
        std::optional<items::Identity> id;
        if (auto why = notPlain(folder, id)) {
            result.skipped.push_back(noted(folder, *why));
            return false;
        }
        if (!id) return false;
        auto still = items::stillAsJudged(folder, seenThen->second, lookedAt);
        if (still) return true;
        result.skipped.push_back(noted(folder, "it changed since Tolvar looked at it"));
        return false;
    };
    for (const auto& folder : toEmpty) {
        if (!unchanged(folder)) continue;
        // A file system mounted at the cache itself is somebody else's: it is kept whole.
        if (items::isMountPoint(folder)) {
            result.kept.push_back(folder);
            continue;
        }
        if (ModelCaches::holdsWeights(folder, weightsLimit)) {
            result.weights.insert(folder);
            continue;
        }
        for (const auto& entry : folders::list(folder))
            bytes += removed(folder + "/" + entry.name, home, std::nullopt, lookedAt, result);
    }
    for (const auto& folder : toRemove)
        if (unchanged(folder)) bytes += removed(folder, home, seen.at(folder), lookedAt, result);
    if (bytes >= 1) result.rise = measuredRise(before, settleSeconds);
    result.tookGB = static_cast<double>(bytes) / 1073741824.0;
    return result;
}

std::string CacheSweep::text(const Result& result) {
    auto skipped = result.skipped;
    for (const auto& folder : result.weights) skipped.push_back(lastComponent(folder) + " (it holds AI model files)");
    std::string text = "Cleared rebuildable caches (" + result.why + "): " + freedWords(result.tookGB, result.rise);
    if (!skipped.empty()) text += ". Skipped " + joined(skipped, ", ");
    if (!result.kept.empty()) text += ". " + folders::keptMountsWords(result.kept);
    if (!result.refused.empty()) {
        const std::size_t told = std::min(result.refused.size(), refusalsTold);
        text += ". Left in place: " +
                joined(std::vector<std::string>(result.refused.begin(), result.refused.begin() + told), "; ");
        if (result.refused.size() > told) text += "; and " + std::to_string(result.refused.size() - told) + " more";
    }
    if (result.freedGB() < clearedNothingGB)
        text += ". It freed almost nothing, so it isn't tried again for 2 hours unless the disk fills 2 GB more";
    return text;
}

}  // namespace tolvar
