// "disk-history.json" as found on disk: whatever another process or a damaged disk left there.
#include <nlohmann/json.hpp>

#include "FuzzCheck.hpp"
#include "disk/DiskHistory.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto history = DiskHistory::decoded(fuzz::text(data, size));
    if (!history) return 0;
    // What a recording would write reads back as the same history.
    auto bytes = dumpJSON(json(*history));
    fuzz::check(bytes.has_value(), "a history that read can be written");
    auto again = DiskHistory::decoded(*bytes);
    fuzz::check(again && *again == *history, "a written history reads back the same");
    // Thinning only ever drops snapshots.
    const Date now = history->empty() ? Date{} : history->back().at;
    fuzz::check(DiskHistory::thinned(*history, now).size() <= history->size(), "thinning adds nothing");
    std::vector<DiskSpot> spots;
    for (const auto& [path, gb] : history->empty() ? std::map<std::string, double>{} : history->back().sizes)
        spots.push_back(DiskSpot{path, path, DiskSpot::Kind::rebuildable, gb, {}, {}, {}, {}});
    auto changes = DiskHistory::compare(spots, *history, now + 3600);
    fuzz::check(changes.size() <= spots.size(), "one change per spot path at most");
    return 0;
}
