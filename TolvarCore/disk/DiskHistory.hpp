#pragma once
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/DiskSpot.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// How big each measured place was at earlier disk looks: dated snapshots, at most one an hour,
// thinned as they age and forgotten after two weeks, kept in "disk-history.json".
namespace DiskHistory {

// One snapshot: GB of each place, keyed by its path (a spot's table path with its "~", or a
// folder group's full path).
struct Entry {
    Date at;
    std::map<std::string, double> sizes;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("sizes", s.sizes);
    }
    bool operator==(const Entry&) const = default;
};

// How much a place grew since a snapshot.
struct Change {
    double gb = 0;
    Date since;
    bool operator==(const Change&) const = default;
};

// Snapshots closer together than this are not recorded.
inline constexpr double minimumGap = 3600;
inline constexpr double keepEverySnapshotFor = 172'800;
inline constexpr double thinnedGap = 21'600;
inline constexpr double forgetAfter = 1'209'600;
// The baseline of `compare`: at least minimumGap old and at most this.
inline constexpr double compareWithin = 604'800;

// "disk-history.json" in the helper's home.
std::string file();

// The list the file's bytes hold, oldest first; nothing when they are not a list of snapshots
// that each have every key with its type.
std::optional<std::vector<Entry>> decoded(std::string_view bytes);

// The stored history; empty when the file is missing or does not read. A damaged file stays
// where it is until the next recording moves it aside.
std::vector<Entry> load(const std::string& path);

// Records a snapshot of the sizes taken at `now` (unless the last one is younger than an hour,
// when the file is left as it is) and gives the history that results. A failed write is
// ignored: the history given back is the same.
std::vector<Entry> record(const std::map<std::string, double>& sizes, Date now, const std::string& path);

// Compares the spots with the stored history, records their sizes, and gives the comparison.
std::map<std::string, Change> record(const std::vector<DiskSpot>& spots, Date now, const std::string& path);

// Growth of each spot since the oldest snapshot of the last week that is at least an hour old;
// empty without such a snapshot.
std::map<std::string, Change> compare(const std::vector<DiskSpot>& spots, const std::vector<Entry>& history, Date now);

// The list as kept after a recording at `now`: every snapshot of the last two days, then one
// per six hours up to two weeks.
std::vector<Entry> thinned(const std::vector<Entry>& history, Date now);

void to_json(nlohmann::json& j, const Entry& e);
void from_json(const nlohmann::json& j, Entry& e);

}  // namespace DiskHistory
}  // namespace tolvar
