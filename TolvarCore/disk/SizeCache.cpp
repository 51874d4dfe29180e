/*
 * Remembers folder sizes so that a later look can skip the walk. sizes and measureAhead both ask
 * reusable about the saved entry and walk the tree only when it says no; measureAhead does this
 * for many paths side by side, so that later calls to sizes find them ready. The maps and the walk
 * counter have no lock, so one cache must not be used from two threads at once.
 */
#include "disk/SizeCache.hpp"

#include <algorithm>
#include <set>

#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"

namespace tolvar {

std::string SizeCache::file() { return joinPath(Paths::home(), "disk-sizes.json"); }

namespace {

// A missing field takes its default, while text that does not parse or holds a wrong type gives no
// cache at all.
std::optional<SizeCache> decodeCache(std::string_view text) {
    try {
        auto j = json::parse(text);
        SizeCache cache;
        ObjectReader reader(j);
        reader("entries", cache.entries, whenMissing(std::map<std::string, SizeCache::Entry>{}));
        reader("trees", cache.trees, whenMissing(std::map<std::string, SizeCache::Tree>{}));
        reader("maxAge", cache.maxAge, whenMissing(SizeCache::defaultMaxAge));
        return cache;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

SizeCache SizeCache::load(const std::string& path) { return readStore<SizeCache>(path, decodeCache); }

Outcome SizeCache::save(const std::string& path) const {
    json j = json::object();
    j["entries"] = entries;
    j["trees"] = trees;
    j["maxAge"] = maxAge;
    auto text = dumpJSON(j);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a number JSON cannot hold");
    // The check is the same decoder load uses, so text passes only if it can be read back.
    return writeStore(path, *text, [](std::string_view bytes) { return decodeCache(bytes).has_value(); });
}

// A path cannot contain a NUL, so the two keys never collide with each other or another folder's.
// The key tells only that something was left out, not what, so a path needs the same ignoring list
// on every call.
std::string SizeCache::keyFor(const std::string& path, bool leavesOut) {
    if (!leavesOut) return path;
    std::string key = path;
    key.push_back('\0');
    key += "rest";
    return key;
}

double SizeCache::stampOf(const std::string& path) {
    auto modified = lastModified(path);
    return modified ? modified->seconds : distantPast;
}

namespace {

// A folder's modification time moves when its direct entries change, not for a write deeper down,
// so maxAge limits how long such a change goes unnoticed. An entry without a private size is
// measured again.
bool reusable(const SizeCache& cache, const std::string& key, double stamp, Date now) {
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return false;
    const auto& saved = it->second;
    return saved.stamp == stamp && now - saved.at < cache.maxAge && saved.privateGB;
}

}  // namespace

void SizeCache::measureAhead(const std::vector<std::string>& paths, Date now) {
    std::vector<std::string> due;
    std::vector<double> stamps;
    for (const auto& path : paths) {
        // Taken before the walk: if the folder changes meanwhile, the saved stamp is the older one
        // and the next look measures again.
        const double stamp = stampOf(path);
        if (reusable(*this, path, stamp, now) || std::find(due.begin(), due.end(), path) != due.end()) continue;
        due.push_back(path);
        stamps.push_back(stamp);
    }
    const auto measured = measureEach(due);
    // measureEach keeps the order given, so index i means the same folder in all three lists. The
    // plain path is the key, which serves only calls to sizes that leave nothing out.
    for (std::size_t i = 0; i < due.size(); ++i) {
        ++walks;
        entries[due[i]] = Entry{stamps[i], measured[i].allocatedGB(), now, measured[i].privateGB()};
    }
}

std::pair<double, double> SizeCache::sizes(const std::string& path, const std::vector<std::string>& ignoring,
                                           Date now) {
    const auto key = keyFor(path, !ignoring.empty());
    const double stamp = stampOf(path);
    if (reusable(*this, key, stamp, now)) {
        const auto& saved = entries.at(key);
        return {saved.gb, *saved.privateGB};
    }
    ++walks;
    auto measured = FolderSize::measure(path, std::set<std::string>(ignoring.begin(), ignoring.end()));
    Entry entry{stamp, measured.allocatedGB(), now, measured.privateGB()};
    entries[key] = entry;
    return {entry.gb, *entry.privateGB};
}

double SizeCache::size(const std::string& path, const std::vector<std::string>& ignoring, Date now) {
    return sizes(path, ignoring, now).first;
}

void SizeCache::prune() {
    // Existence follows symbolic links: an entry for a dangling link goes.
    std::erase_if(entries, [](const auto& item) {
        const auto& key = item.first;
        // Cutting at the NUL gives back the folder behind either form of key; without one, the
        // whole key is the path.
        return !lastModified(key.substr(0, key.find('\0')));
    });
    std::erase_if(trees, [](const auto& item) { return !lastModified(item.first); });
}

void to_json(json& j, const SizeCache::Entry& e) { writeFields(j, e); }
void from_json(const json& j, SizeCache::Entry& e) { readFields(j, e); }

}  // namespace tolvar
