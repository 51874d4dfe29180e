// The drill's baselines file: what an earlier drill (or anything else) left in the helper's home.
#include <algorithm>

#include "FuzzCheck.hpp"
#include "drill/GrowthDrillRun.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto baselines = GrowthDrill::decodeBaselines(text);
    if (!baselines) return 0;
    // What the drill writes back reads as the same baselines.
    auto bytes = encode(*baselines);
    if (!bytes) return 0;  // a number the text form cannot hold
    auto again = GrowthDrill::decodeBaselines(*bytes);
    fuzz::check(again && *again == *baselines, "written baselines read back the same");
    // Pruning keeps the latest and never more than the file may hold.
    auto pruned = *baselines;
    GrowthDrill::pruneBaselines(pruned);
    fuzz::check(pruned.size() == std::min(baselines->size(), GrowthDrill::maxBaselines), "pruned to the limit");
    return 0;
}
