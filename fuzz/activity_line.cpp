// One line of metrics.jsonl; a line being written while it is read comes out cut off.
#include "FuzzCheck.hpp"
#include "foundation/JsonCoding.hpp"
#include "sampling/ActivityHistory.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto point = decode<ActivityHistory::Point>(fuzz::text(data, size));
    if (!point) return 0;
    auto line = encode(*point);
    fuzz::check(line.has_value(), "a decoded point encodes");
    auto again = decode<ActivityHistory::Point>(*line);
    fuzz::check(again && *again == *point, "an encoded point decodes to the same");
    return 0;
}
