// /proc/PID/limits.
#include "FuzzCheck.hpp"
#include "platform/Priority.hpp"

using namespace tolvar;

// No result is checked here; the parser only has to return on arbitrary bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    priority::parseNiceLimit(fuzz::text(data, size));
    return 0;
}
