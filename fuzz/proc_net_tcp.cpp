// /proc/PID/net/tcp and tcp6.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

// Each inode read from the input must be nonzero; input that yields none passes without a check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (auto inode : procfs::parseListeningInodes(fuzz::text(data, size)))
        fuzz::check(inode != 0, "inode 0 is no socket");
    return 0;
}
