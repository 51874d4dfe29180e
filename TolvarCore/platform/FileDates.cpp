/*
 * Reads an entry's kind, sizes and times with one statx call, and opens files in a way that spares
 * their access time. The optional fields are filled only when stx_mask says the file system
 * reported them, so an absent value differs from a zero one.
 */
#include "platform/FileDates.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace tolvar {

namespace {

// 5 s and 500000000 ns give 5.5. For present-day times a double resolves about a quarter of a
// microsecond, so single nanoseconds are lost.
double secondsOf(const struct statx_timestamp& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

}  // namespace

std::optional<FileDates> fileDatesAt(int folderFd, const char* name) {
    struct statx sx {};
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileDates d;
    d.regular = (sx.stx_mask & STATX_TYPE) && S_ISREG(sx.stx_mode);
    if (sx.stx_mask & STATX_SIZE) d.length = static_cast<std::int64_t>(sx.stx_size);
    if (sx.stx_mask & STATX_BLOCKS) d.allocated = static_cast<std::int64_t>(sx.stx_blocks) * 512;
    d.modified = secondsOf(sx.stx_mtime);
    d.changed = secondsOf(sx.stx_ctime);
    if (sx.stx_mask & STATX_BTIME) d.created = secondsOf(sx.stx_btime);
    // Packed the same way as in entryStatus, so the two device values can be compared.
    d.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    d.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_ATIME) d.accessed = secondsOf(sx.stx_atime);
    return d;
}

std::optional<FileDates> fileDates(const std::string& path) { return fileDatesAt(AT_FDCWD, path.c_str()); }

bool keepsAccessTimes(const std::string& path) {
    struct statvfs vfs {};
    // A path that cannot be examined counts as keeping no access times.
    return ::statvfs(path.c_str(), &vfs) == 0 && !(vfs.f_flag & ST_NOATIME);
}

int openUnseen(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME);
    // O_NOATIME is the owner's alone; another's file is read the ordinary way.
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
}

}  // namespace tolvar
