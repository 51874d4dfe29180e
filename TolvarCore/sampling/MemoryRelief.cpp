#include "sampling/MemoryRelief.hpp"

#include "platform/OwnPages.hpp"
#include "platform/ProcFS.hpp"

namespace tolvar::MemoryRelief {
namespace {
std::optional<std::uint64_t> footprintBytes() {
    auto memory = procfs::readStatusMemory(procfs::ownPid());
    if (!memory) return std::nullopt;
    return memory->rssAnon + memory->vmSwap;
}
}  // namespace

std::int64_t release() {
    auto before = footprintBytes();
    // The look's code goes too: the next tick maps again only what it runs.
    (void)ownPages::settle();
    auto after = footprintBytes();
    if (!before || !after || *after >= *before) return 0;
    return static_cast<std::int64_t>(*before - *after);
}

double footprintMB() {
    auto bytes = footprintBytes();
    return bytes ? static_cast<double>(*bytes) / (1024.0 * 1024.0) : 0;
}

}  // namespace tolvar::MemoryRelief
