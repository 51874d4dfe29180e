/*
 * Keeps dated snapshots of folder sizes in a JSON file and works out from them how much each place
 * has grown. Recording loads the list, appends the new snapshot unless the last is too recent,
 * thins the result and writes it back. The list must stay oldest first, since both thinning and
 * the choice of a baseline depend on that order.
 */
#include "disk/DiskHistory.hpp"

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"

namespace tolvar::DiskHistory {

void to_json(json& j, const Entry& e) { writeFields(j, e); }
void from_json(const json& j, Entry& e) { readFields(j, e); }

std::string file() { return joinPath(Paths::home(), "disk-history.json"); }

std::optional<std::vector<Entry>> decoded(std::string_view bytes) { return decode<std::vector<Entry>>(bytes); }

std::vector<Entry> load(const std::string& path) {
    FileRead read = readBounded(path, ordinaryFileLimit);
    if (!read.ok()) return {};
    return decoded(read.bytes).value_or(std::vector<Entry>{});
}

// The gap is measured from the last snapshot kept, not the last one seen. Among entries past two
// days old at hours 0, 2, 5, 6 and 7, those at 0 and 6 stay.
std::vector<Entry> thinned(const std::vector<Entry>& history, Date now) {
    std::vector<Entry> kept;
    for (const auto& entry : history) {
        const double age = now - entry.at;
        if (age > forgetAfter) continue;
        if (age > keepEverySnapshotFor && !kept.empty() && entry.at - kept.back().at < thinnedGap) continue;
        kept.push_back(entry);
    }
    return kept;
}

namespace {

std::vector<Entry> recordEntry(std::vector<Entry> history, Entry entry, const std::string& path) {
    // This also turns away a snapshot dated before the last one, which keeps the list in order.
    if (!history.empty() && entry.at - history.back().at < minimumGap) return history;
    const Date now = entry.at;
    history.push_back(std::move(entry));
    auto kept = thinned(history, now);
    json j = kept;
    if (auto text = dumpJSON(j)) {
        // A damaged file is moved aside first, never overwritten; a failed write only loses this snapshot.
        (void)writeStore(path, *text, [](std::string_view bytes) { return decoded(bytes).has_value(); });
    }
    return kept;
}

}  // namespace

std::vector<Entry> record(const std::map<std::string, double>& sizes, Date now, const std::string& path) {
    return recordEntry(load(path), Entry{now, sizes}, path);
}

std::map<std::string, Change> record(const std::vector<DiskSpot>& spots, Date now, const std::string& path) {
    auto history = load(path);
    auto changes = compare(spots, history, now);
    Entry entry{now, {}};
    for (const auto& spot : spots) entry.sizes[spot.path] = spot.gb;
    recordEntry(std::move(history), std::move(entry), path);
    return changes;
}

// The first entry within the age range is the oldest, so the search stops there.
std::map<std::string, Change> compare(const std::vector<DiskSpot>& spots, const std::vector<Entry>& history, Date now) {
    const Entry* baseline = nullptr;
    for (const auto& entry : history) {
        const double age = now - entry.at;
        if (age >= minimumGap && age <= compareWithin) {
            baseline = &entry;
            break;
        }
    }
    std::map<std::string, Change> changes;
    if (!baseline) return changes;
    for (const auto& spot : spots) {
        auto it = baseline->sizes.find(spot.path);
        // A place absent from the baseline counts as 0 before, so a new 3 GB folder shows as 3 GB
        // of growth. Shrinking from 5 to 3.5 gives -1.5.
        const double before = it == baseline->sizes.end() ? 0 : it->second;
        changes[spot.path] = Change{spot.gb - before, baseline->at};
    }
    return changes;
}

}  // namespace tolvar::DiskHistory
