// /proc/stat: the processor line, the boot time and the count of tasks started.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    procfs::parseCpuLine(text);
    procfs::parseBootTime(text);
    procfs::parseForkCount(text);
    return 0;
}
