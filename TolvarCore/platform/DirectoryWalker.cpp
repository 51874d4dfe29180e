/*
 * Lists folders through raw getdents64 calls and reads the status and unshared size of single
 * entries. The lister keeps the folder open while it calls back, so the callback can hand the
 * descriptor on to the status and size functions and stay in the same folder even if its path is
 * renamed meanwhile. The kind passed along comes from the directory record alone, without a status
 * read. Unshared sizes are summed from the extent map, which is asked for only on btrfs and XFS.
 */
#include "platform/DirectoryWalker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tolvar {

namespace {

// One record as getdents64 lays it out, so the order and widths of the fields must stay as they
// are. The NUL-terminated name runs on past the struct.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kXfsMagic = 0x58465342;

// DT_UNKNOWN stays apart from `other`: some file systems leave the type out of the record, and
// then only a status read can tell.
DirectoryWalker::Kind kindOf(unsigned char type) {
    switch (type) {
        case DT_REG: return DirectoryWalker::Kind::file;
        case DT_LNK: return DirectoryWalker::Kind::link;
        case DT_DIR: return DirectoryWalker::Kind::folder;
        case DT_UNKNOWN: return DirectoryWalker::Kind::unknown;
        default: return DirectoryWalker::Kind::other;
    }
}

// Sums the extents of an open file that no other file shares.
std::optional<std::int64_t> unsharedBytes(int fd) {
    constexpr unsigned kBatch = 64;
    std::vector<char> storage(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    std::int64_t total = 0;
    std::uint64_t start = 0;
    for (;;) {
        // The kernel writes its answer into the same block, so it is cleared and filled in again
        // for each batch.
        std::memset(storage.data(), 0, storage.size());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = 0;
        map->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        // An empty file has no extents and gets 0 here, which is different from the nullopt of a
        // failed ioctl.
        if (map->fm_mapped_extents == 0) return total;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const auto& extent = map->fm_extents[i];
            if (!(extent.fe_flags & FIEMAP_EXTENT_SHARED)) total += static_cast<std::int64_t>(extent.fe_length);
            // Shared extents move the start on too. After one at 1048576 of 4096 bytes, the next
            // batch asks from 1052672.
            start = extent.fe_logical + extent.fe_length;
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
        }
        if (last) return total;
    }
}

}  // namespace

DirectoryWalker::DirectoryWalker() : buffer_(new char[bufferSize]) {}
DirectoryWalker::~DirectoryWalker() = default;

bool DirectoryWalker::list(const std::string& folder, const std::function<void(int, const Entry&)>& each) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer_.get(), bufferSize);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<LinuxDirent64*>(buffer_.get() + offset);
            // Stepping on comes before the `continue` below, or "." would be looked at forever.
            // d_reclen covers the name and its padding.
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            // The name points into buffer_ and the next getdents64 call overwrites it. A callback
            // that keeps it must copy it, and must not call list() on this same walker.
            each(fd, Entry{std::string_view(name), kindOf(entry->d_type)});
        }
    }
    ::close(fd);
    return true;
}

bool DirectoryWalker::sharesExtents(const std::string& folder) {
    struct statfs facts {};
    if (::statfs(folder.c_str(), &facts) != 0) return false;
    return facts.f_type == kBtrfsMagic || facts.f_type == kXfsMagic;
}

std::optional<EntryStatus> entryStatus(int folderFd, const char* name) {
    struct statx sx {};
    unsigned mask =
        STATX_TYPE | STATX_BLOCKS | STATX_NLINK | STATX_INO | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_MNT_ID;
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, mask, &sx) != 0)
        return std::nullopt;
    EntryStatus status;
    switch (sx.stx_mode & S_IFMT) {
        case S_IFREG: status.type = EntryStatus::Type::file; break;
        case S_IFLNK: status.type = EntryStatus::Type::link; break;
        case S_IFDIR: status.type = EntryStatus::Type::folder; break;
        default: status.type = EntryStatus::Type::other; break;
    }
    // statx counts in units of 512 bytes whatever the block size of the file system: 8 blocks are
    // 4096 bytes.
    status.allocated = static_cast<std::int64_t>(sx.stx_blocks) * 512;
    status.links = sx.stx_nlink;
    // Major 8 and minor 1 become 8 × 2^32 + 1, so different pairs never collide.
    status.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    status.inode = sx.stx_ino;
    status.accessed = (sx.stx_mask & STATX_ATIME) ? sx.stx_atime.tv_sec : 0;
    status.modified = sx.stx_mtime.tv_sec;
    status.changed = sx.stx_ctime.tv_sec;
    status.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    // The attribute bit means something only where the kernel says it supports it; elsewhere this
    // stays false.
    status.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return status;
}

std::optional<std::int64_t> privateSizeAt(int folderFd, const char* name) {
    // Only regular files are opened: opening a device or a pipe could have effects of its own.
    auto status = entryStatus(folderFd, name);
    if (!status || status->type != EntryStatus::Type::file) return std::nullopt;
    // The name may have been given to something else since the status read. O_NONBLOCK keeps a
    // pipe from holding up the open, and the fstat below checks the type again.
    int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct statfs facts {};
    std::optional<std::int64_t> bytes;
    if (::fstatfs(fd, &facts) == 0 && (facts.f_type == kBtrfsMagic || facts.f_type == kXfsMagic)) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes = unsharedBytes(fd);
    }
    ::close(fd);
    return bytes;
}

std::optional<std::int64_t> privateSize(const std::string& path) { return privateSizeAt(AT_FDCWD, path.c_str()); }

}  // namespace tolvar
