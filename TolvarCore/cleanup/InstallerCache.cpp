/*
 * Keeps the findings about installer files in a JSON file between looks. A caller loads the cache,
 * asks reusable before opening an installer, and saves the updated entries. A cache that cannot be
 * read simply starts empty.
 */
#include "cleanup/InstallerCache.hpp"

#include <cmath>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"

namespace tolvar {

void to_json(json& j, const InstallerCache::Entry& entry) { writeFields(j, entry); }
void from_json(const json& j, InstallerCache::Entry& entry) { readFields(j, entry); }
void to_json(json& j, const InstallerCache& cache) { j = json{{"entries", cache.entries}}; }
// Reads into a separate object first, so an exception partway leaves the caller's cache as it was.
void from_json(const json& j, InstallerCache& cache) {
    ObjectReader reader(j);
    InstallerCache read;
    reader("entries", read.entries);
    cache = std::move(read);
}

// Rounds down: 1000.9 becomes 1000. New entries need this too, or reusable will not match them.
Date InstallerCache::stored(Date modified) { return Date{floorOf(modified.seconds)}; }

// The pointer refers into `entries` and must not outlive that entry or the cache.
const InstallerCache::Entry* InstallerCache::reusable(const std::string& path, std::int64_t bytes,
                                                      Date modified) const {
    auto it = entries.find(path);
    if (it == entries.end() || it->second.bytes != bytes || it->second.modified != stored(modified)) return nullptr;
    return &it->second;
}

std::string InstallerCache::file() { return joinPath(Paths::home(), "installers-cache.json"); }

InstallerCache InstallerCache::load(const std::string& path) {
    auto text = readFile(path);
    if (!text) return {};
    return decode<InstallerCache>(*text).value_or(InstallerCache{});
}

Outcome InstallerCache::save(const std::string& path) const {
    auto text = encode(*this);
    if (!text) return Outcome::failure("couldn't encode " + path + ": a date the file cannot hold");
    // The callback gives writeStore the same test of readability that load applies.
    return writeStore(path, *text, [](std::string_view bytes) { return decode<InstallerCache>(bytes).has_value(); });
}

}  // namespace tolvar
