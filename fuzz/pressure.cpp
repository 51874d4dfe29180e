// /proc/pressure/memory.
#include <cmath>

#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

// A parse that gives nothing passes; otherwise both averages must be finite, which rules out NaN
// and infinity, and zero or more.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto p = procfs::parsePressure(fuzz::text(data, size)))
        fuzz::check(
            std::isfinite(p->someAvg10) && std::isfinite(p->fullAvg10) && p->someAvg10 >= 0 && p->fullAvg10 >= 0,
            "pressure figures are finite and not negative");
    return 0;
}
