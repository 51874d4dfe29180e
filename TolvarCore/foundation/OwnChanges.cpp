/*
 * Keeps a small JSON store that lets a folder's modification time be read as if Tolvar's own
 * deletes had not moved it. Stamps taken before and after a delete are noted as a pair, a chain of
 * deletes is folded into one entry, and a later query compares a fresh stamp with the stored ones.
 * The store is loaded whole, changed in memory and saved whole.
 */
#include "foundation/OwnChanges.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

constexpr std::size_t fileLimit = 4u << 20;

}  // namespace

std::optional<OwnChanges> OwnChanges::decoded(std::string_view text) {
    if (text.size() > fileLimit) return std::nullopt;
    try {
        auto j = json::parse(text);
        ObjectReader reader(j);
        OwnChanges changes;
        reader("entries", changes.entries);
        if (changes.entries.size() > maxEntries) return std::nullopt;
        return changes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> OwnChanges::encoded() const {
    json j = json::object();
    j["entries"] = entries;
    return dumpJSON(j);
}

std::optional<FolderStamp> FolderStamp::of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderStamp{path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

Date FolderStamp::modified() const {
    // A double near 1.7e9 seconds resolves only about 0.24 microseconds, so stamps are compared by
    // their integer fields, not by this value.
    return Date::fromSeconds(static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9);
}

std::string OwnChanges::file() { return joinPath(Paths::home(), "own-changes.json"); }

OwnChanges OwnChanges::load(const std::string& path) { return readStore<OwnChanges>(path, decoded, fileLimit); }

Outcome OwnChanges::save(const std::string& path) const {
    auto text = encoded();
    if (!text) return Outcome::failure("couldn't encode " + path + ": a date JSON cannot hold");
    return writeStore(
        path, *text, [](std::string_view bytes) { return decoded(bytes).has_value(); }, fileLimit);
}

void OwnChanges::note(const FolderStamp& before, const FolderStamp& after, Date now) {
    if (before == after) return;
    Entry entry{before, after, now};
    // The folder's earlier entry, when this delete started from exactly what Tolvar left: the
    // person's time is still the one before the first delete.
    auto earlier = std::find_if(entries.begin(), entries.end(),
                                [&](const Entry& e) { return e.after.path == before.path && e.after == before; });
    // With times 100 to 200 stored and 200 to 300 noted now, the new entry becomes 100 to 300. The
    // copy must come before the erase below, which invalidates `earlier`.
    if (earlier != entries.end()) entry.before = earlier->before;
    // Makes room for a single entry for this path; an entry aged exactly `keepSeconds` goes too.
    std::erase_if(entries, [&](const Entry& e) { return e.after.path == after.path || now - e.at >= keepSeconds; });
    entries.push_back(std::move(entry));
    // New entries go to the back, so the front holds those noted longest ago: at 2001 entries one
    // is dropped.
    if (entries.size() > maxEntries) entries.erase(entries.begin(), entries.end() - maxEntries);
}

std::optional<Date> OwnChanges::personalTime(const std::string& path) const {
    auto now = FolderStamp::of(path);
    if (!now) return lastModified(path);
    // `sameFolder` also rejects an entry whose `before` was a different folder at this path, since
    // that folder's time says nothing about this one.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->after.path == path && it->after == *now && it->before.sameFolder(*now)) return it->before.modified();
    return now->modified();
}

Outcome noteOwnChanges(const std::string& path, const std::vector<std::pair<FolderStamp, FolderStamp>>& changes,
                       Date now) {
    if (changes.empty()) return Outcome::success();
    OwnChanges store = OwnChanges::load(path);
    for (const auto& [before, after] : changes) store.note(before, after, now);
    return store.save(path);
}

void to_json(json& j, const FolderStamp& s) { writeFields(j, s); }
void from_json(const json& j, FolderStamp& s) { readFields(j, s); }
void to_json(json& j, const OwnChanges::Entry& e) { writeFields(j, e); }
void from_json(const json& j, OwnChanges::Entry& e) { readFields(j, e); }

}  // namespace tolvar
