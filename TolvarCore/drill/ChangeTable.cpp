/*
 * Turns changed paths into a bounded record of recently changed folders that survives restarts.
 * note() sends each path through cut(), which drops ignored and outside paths and shortens the
 * deep ones, then stores the result by key and prunes once the map is too large. changed() reads
 * the same map, newest first. load() and save() share one decoder, so what is written is held to
 * the rules it will be read by.
 */
#include "drill/ChangeTable.hpp"

#include <algorithm>
#include <cstdio>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/FileSystem.hpp"

namespace tolvar {

namespace {

// Matches on whole components: "/a/b" covers "/a/b/c" but not "/a/bc". `folder` must have no
// trailing slash, except "/" itself, which needs the separate test because no second slash follows
// it.
bool startsWithFolder(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The suffix keeps a shallow entry and a full-depth one for the same path from overwriting each
// other.
std::string keyOf(const ChangeTable::Entry& e) { return e.shallow ? e.path + "|" : e.path; }

// Newest first; equal times in key order so the result never depends on hashing.
std::vector<std::pair<std::string, ChangeTable::Entry>> newestFirst(
    const std::map<std::string, ChangeTable::Entry>& entries) {
    std::vector<std::pair<std::string, ChangeTable::Entry>> sorted(entries.begin(), entries.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    return sorted;
}

}  // namespace

std::optional<ChangeTable::Entry> ChangeTable::cut(std::string path, const std::vector<std::string>& roots,
                                                   const std::vector<std::string>& ignoring) {
    // Makes "/a/b/" and "/a/b" one entry, while "/" stays as it is.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    for (const auto& ignored : ignoring)
        if (startsWithFolder(path, ignored)) return std::nullopt;
    // The longest matching root wins when roots are nested, because the depth is counted from it.
    const std::string* root = nullptr;
    for (const auto& r : roots)
        if (startsWithFolder(path, r) && (root == nullptr || r.size() > root->size())) root = &r;
    if (root == nullptr) return std::nullopt;
    // With root "/r", "/r/a/b/c/d/e" has five parts and becomes "/r/a/b/c/d"; "/r/a/b" has two, so
    // it is kept whole and marked shallow.
    auto parts = piecesOf(std::string_view(path).substr(std::min(path.size(), root->size())), '/');
    if (parts.size() < depth) return Entry{path, true, {}};
    // A root of "/" adds nothing here, or the result would begin with two slashes.
    std::string cutPath = *root == "/" ? "" : *root;
    for (std::size_t i = 0; i < depth; ++i) cutPath += "/" + parts[i];
    return Entry{cutPath, false, {}};
}

void ChangeTable::note(const std::string& path, const std::vector<std::string>& roots,
                       const std::vector<std::string>& ignoring, Date at) {
    auto entry = cut(path, roots, ignoring);
    if (!entry) return;
    entry->at = at;
    // A repeated change replaces the entry, so the last call's time stands even if it is the
    // earlier one.
    entries[keyOf(*entry)] = *entry;
    // Entry 2001 triggers a cut to 1800, so the full sort runs again only after 201 more new keys.
    if (entries.size() > limit) prune();
}

void ChangeTable::prune() {
    auto sorted = newestFirst(entries);
    // Erased rather than resized: resizing asks for a default-constructible entry, which clang
    // refuses for a nested record with member initialisers.
    if (sorted.size() > keptAfterPrune) sorted.erase(sorted.begin() + keptAfterPrune, sorted.end());
    entries = std::map<std::string, Entry>(sorted.begin(), sorted.end());
}

std::vector<ChangeTable::Entry> ChangeTable::changed(Date since) const {
    std::vector<Entry> out;
    for (const auto& [key, entry] : newestFirst(entries))
        if (entry.at >= since) out.push_back(entry);
    return out;
}

std::string ChangeTable::file() { return joinPath(Paths::home(), "disk-changes.json"); }

namespace {

std::optional<ChangeTable> decodeTable(std::string_view text) {
    try {
        auto j = json::parse(text);
        ChangeTable table;
        ObjectReader reader(j);
        reader("entries", table.entries);
        return table;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ChangeTable ChangeTable::load(const std::string& path) { return readStore<ChangeTable>(path, decodeTable); }

Outcome ChangeTable::save(const std::string& path) const {
    json j = json::object();
    j["entries"] = entries;
    auto text = dumpJSON(j);
    // Encoding fails before writeStore is called, so the stored table is not touched.
    if (!text) return Outcome::failure("couldn't encode " + path + ": a number JSON cannot hold");
    return writeStore(path, *text, [](std::string_view bytes) { return decodeTable(bytes).has_value(); });
}

void to_json(json& j, const ChangeTable::Entry& e) { writeFields(j, e); }
void from_json(const json& j, ChangeTable::Entry& e) { readFields(j, e); }

std::vector<std::string> watchedRoots(const std::string& userHome, const std::string& temporaryFolder) {
    std::vector<std::string> roots{FileSystem::realPath(userHome)};
    auto temp = FileSystem::realPath(temporaryFolder);
    if (lastComponent(temp) == "T") roots.push_back(parentFolder(temp));
    return roots;
}

std::vector<std::string> watchedRoots() { return watchedRoots(Paths::userHome(), FileSystem::temporaryFolder()); }

}  // namespace tolvar
