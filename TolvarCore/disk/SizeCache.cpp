#include "disk/SizeCache.hpp"

#include <set>

#include "disk/FolderSize.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"

namespace tolvar {

std::string SizeCache::file() { return joinPath(Paths::home(), "disk-sizes.json"); }

namespace {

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

SizeCache SizeCache::load(const std::string& path) {
    FileRead read = readBounded(path, ordinaryFileLimit);
    std::optional<SizeCache> cache;
    if (read.ok()) cache = decodeCache(read.bytes);
    if (cache) return std::move(*cache);
    (void)moveAsideIfDamaged(path, read, false);  // one that cannot be read stays; save() then refuses
    return {};
}

Outcome SizeCache::save(const std::string& path) const {
    json j = json::object();
    j["entries"] = entries;
    j["trees"] = trees;
    j["maxAge"] = maxAge;
    auto text = dumpJSON(j);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a number JSON cannot hold");
    return writeStore(path, *text, [](std::string_view bytes) { return decodeCache(bytes).has_value(); });
}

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

std::pair<double, double> SizeCache::sizes(const std::string& path, const std::vector<std::string>& ignoring, Date now) {
    const auto key = keyFor(path, !ignoring.empty());
    const double stamp = stampOf(path);
    if (auto it = entries.find(key); it != entries.end()) {
        const auto& saved = it->second;
        if (saved.stamp == stamp && now - saved.at < maxAge && saved.privateGB) return {saved.gb, *saved.privateGB};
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
        return !lastModified(key.substr(0, key.find('\0')));
    });
    std::erase_if(trees, [](const auto& item) { return !lastModified(item.first); });
}

void to_json(json& j, const SizeCache::Entry& e) { writeFields(j, e); }
void from_json(const json& j, SizeCache::Entry& e) { readFields(j, e); }
void to_json(json& j, const SizeCache::Tree& t) { writeFields(j, t); }
void from_json(const json& j, SizeCache::Tree& t) { readFields(j, t); }

}  // namespace tolvar
