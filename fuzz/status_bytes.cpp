// The bytes of status.json, read by the command line (another user's helper may have written it).
#include "FuzzCheck.hpp"
#include "foundation/JsonCoding.hpp"
#include "status/Status.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto status = decode<Status>(fuzz::text(data, size));
    if (!status) return 0;
    auto bytes = encode(*status);
    fuzz::check(bytes.has_value(), "a decoded status encodes");
    auto again = decode<Status>(*bytes);
    fuzz::check(again && *again == *status, "an encoded status decodes to the same");
    return 0;
}
