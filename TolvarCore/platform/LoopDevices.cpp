/*
 * Pairs each loop device that has a backing file with the mounts of it or its partitions, joining
 * the folder of block devices to the rows of a mount table by device path.
 */
#include "platform/LoopDevices.hpp"

#include "platform/Folders.hpp"
#include "platform/ProcFS.hpp"

namespace tolvar::loops {

namespace {

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "/dev/loop0" itself or one of its partitions, "/dev/loop0p1".
bool sourceOf(std::string_view source, std::string_view device) {
    if (!source.starts_with(device)) return false;
    auto rest = source.substr(device.size());
    // A prefix match alone would give /dev/loop1 the mounts of /dev/loop10; there the rest is "0",
    // which lacks the "p", so it is refused, while "p1" passes.
    return rest.empty() || (rest.size() > 1 && rest[0] == 'p' && allDigits(rest.substr(1)));
}

}  // namespace

std::string backingFileText(std::string_view text) {
    auto end = text.find('\n');
    if (end != std::string_view::npos) text = text.substr(0, end);
    return std::string(text);
}

std::vector<LoopDevice> list(const std::string& sysBlock, const std::vector<mounts::Mount>& mountTable) {
    std::vector<LoopDevice> found;
    for (const auto& entry : folders::list(sysBlock)) {
        // The prefix test runs first, so substr(4) stays in range; a bare "loop" leaves nothing,
        // which allDigits refuses.
        if (!entry.name.starts_with("loop") || !allDigits(std::string_view(entry.name).substr(4))) continue;
        // A small file the kernel writes: one path and a line feed.
        auto text = procfs::readText(sysBlock + "/" + entry.name + "/loop/backing_file");
        if (!text) continue;
        std::string backing = backingFileText(*text);
        if (backing.empty()) continue;
        LoopDevice device{"/dev/" + entry.name, std::move(backing), {}};
        // A device that no row matches is still listed, with its mounts empty.
        for (const auto& row : mountTable)
            if (sourceOf(row.source, device.device)) device.mounts.push_back({row.point, row.source});
        found.push_back(std::move(device));
    }
    return found;
}

std::vector<LoopDevice> current() { return list("/sys/block", mounts::current()); }

}  // namespace tolvar::loops
