// /proc/PID/io.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

// The result is dropped: a run tests only that the parser gets through arbitrary bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    procfs::parseWriteBytes(fuzz::text(data, size));
    return 0;
}
