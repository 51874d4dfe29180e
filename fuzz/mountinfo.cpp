// /proc/self/mountinfo: mount points are named by whoever mounts them.
#include "FuzzCheck.hpp"
#include "platform/Mounts.hpp"

using namespace tolvar;

// Parses the input as a mount table and checks each mount found; a point or type as long as the
// whole input fails, since a line holds other fields too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    for (const auto& mount : mounts::parseMountinfo(text)) {
        fuzz::check(mount.point.size() < size && mount.type.size() < size, "the fields lie inside the text");
        fuzz::check(!mount.type.empty(), "a mount has a type");
    }
    return 0;
}
