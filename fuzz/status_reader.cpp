// The bytes of status.json through the quick reading and the full decoder: the same record or none.
#include "FuzzCheck.hpp"
#include "foundation/JsonCoding.hpp"
#include "status/Status.hpp"
#include "status/StatusReader.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    auto full = decode<Status>(text);
    if (auto quick = StatusReader::quick(text)) {
        fuzz::check(full.has_value(), "the quick reading takes only what the full decoder takes");
        fuzz::check(*quick == *full, "the quick reading makes the full decoder's record");
    }
    auto read = StatusReader::decode(text);
    fuzz::check(read.has_value() == full.has_value() && (!read || *read == *full),
                "reading gives the full decoder's answer");
    return 0;
}
