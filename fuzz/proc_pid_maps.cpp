// /proc/PID/maps: the files a process has mapped.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

// Mapped paths read from the input must be absolute and hold no line break; input that yields none
// passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& path : procfs::parseMappedPaths(fuzz::text(data, size)))
        fuzz::check(path.starts_with("/") && path.find('\n') == std::string::npos, "a mapped path is a whole path");
    return 0;
}
