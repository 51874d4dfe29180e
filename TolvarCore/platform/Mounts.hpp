#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::mounts {

// One row of /proc/self/mountinfo: where a file system is mounted and its type.
struct Mount {
    std::string point;        // escapes ("\040" for a blank) decoded
    std::string type;         // "ext4", "nfs4", "fuse.sshfs", ...
    std::string source = {};  // what is mounted: "/dev/loop0p1", "tmpfs", ...; escapes decoded
    bool operator==(const Mount&) const = default;
};

// The rows of a mountinfo text in order; lines that do not have the form are left out.
std::vector<Mount> parseMountinfo(std::string_view text);

// This process's mounts, read without waiting on any file system; empty when unreadable.
std::vector<Mount> current();

// File systems whose data lives on another machine (NFS, SMB, sshfs and the like).
bool isNetworkType(std::string_view type);

}  // namespace tolvar::mounts
