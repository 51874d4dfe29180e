#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// What one status read of a directory entry gives (links never followed, no sync forced).
struct EntryStatus {
    enum class Type { file, link, folder, other };
    Type type = Type::other;
    std::int64_t allocated = 0;  // blocks × 512
    std::uint32_t links = 1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t accessed = 0;  // whole seconds since 1970; 0 when the mount keeps no access times
    std::int64_t modified = 0;
    std::int64_t changed = 0;  // status change: stands in for the date an entry was added
    std::uint64_t mount = 0;   // the id of the mount it lies on; 0 when the kernel does not tell it
    bool mountRoot = false;    // another file system (or a bind mount) is mounted right here

    // Whether this entry lies on the same mount as `start` and is not itself a mount point: by the
    // mount ids when both have one (a bind mount of the same device has its own), else by device.
    bool onMountOf(const EntryStatus& start) const {
        if (mountRoot) return false;
        return mount != 0 && start.mount != 0 ? mount == start.mount : device == start.device;
    }
};

// Reads folders entry by entry in bulk (getdents64) into one buffer that lives as long as the
// walker, so walking a tree allocates nothing per folder. One walker per thread.
class DirectoryWalker {
public:
    enum class Kind { file, link, folder, other, unknown };
    struct Entry {
        std::string_view name;
        Kind kind;
    };

    DirectoryWalker();
    ~DirectoryWalker();
    DirectoryWalker(const DirectoryWalker&) = delete;
    DirectoryWalker& operator=(const DirectoryWalker&) = delete;

    static constexpr std::size_t bufferSize = 131072;

    // Opens the folder without following a link in its last component and hands every entry but
    // "." and ".." to `each`, with the folder's descriptor for status reads relative to it. False
    // when the folder cannot be opened.
    bool list(const std::string& folder, const std::function<void(int folderFd, const Entry&)>& each);

    // Whether files of the folder's file system can share extents with clones (btrfs, XFS), so
    // that a private size means something there.
    static bool sharesExtents(const std::string& folder);

private:
    std::unique_ptr<char[]> buffer_;
};

// The status of `name` inside the open folder (or of an absolute path with folderFd AT_FDCWD).
std::optional<EntryStatus> entryStatus(int folderFd, const char* name);

// The bytes of the item not shared with clones (extents not flagged shared), absent when the file
// system gives no such figure or the item cannot be read. Links are not followed.
std::optional<std::int64_t> privateSize(const std::string& path);
std::optional<std::int64_t> privateSizeAt(int folderFd, const char* name);

}  // namespace tolvar
