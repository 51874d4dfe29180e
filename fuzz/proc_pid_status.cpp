// /proc/PID/status: the memory lines and the owner.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    procfs::parseStatusMemory(text);
    procfs::parseUid(text);
    return 0;
}
