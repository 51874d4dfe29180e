#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mounts.hpp"

namespace tolvar::loops {

// One loop device that has a file behind it, with where that device or its partitions are mounted.
struct LoopDevice {
    struct Mount {
        std::string point;
        std::string device;  // "/dev/loop0" or a partition such as "/dev/loop0p1"
        bool operator==(const Mount&) const = default;
    };
    std::string device;       // "/dev/loop0"
    std::string backingFile;  // as the kernel reports it
    std::vector<Mount> mounts;
    bool operator==(const LoopDevice&) const = default;
};

// The backing file as "<sysBlock>/loopN/loop/backing_file" holds it: the line without its line
// feed; empty for a device without one.
std::string backingFileText(std::string_view text);

// The loop devices below `sysBlock` that have a backing file, in name order, each with the rows
// of `mountTable` whose source is the device or one of its partitions.
std::vector<LoopDevice> list(const std::string& sysBlock, const std::vector<mounts::Mount>& mountTable);

// The live ones: /sys/block and this process's mount table.
std::vector<LoopDevice> current();

}  // namespace tolvar::loops
