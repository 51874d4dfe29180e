/*
 * Examines entries by path and creates missing chains of folders. The folder and executable checks
 * build on fileInfo, while birthTime asks statx separately. makeFolders climbs to the nearest
 * existing folder, creates downwards from there, and judges the result by looking at the path
 * again. No state is kept between calls, so an answer can be out of date by the time it is used.
 */
#include "platform/FileStatus.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

FileInfo::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileInfo::Kind::regular;
    if (S_ISDIR(mode)) return FileInfo::Kind::folder;
    if (S_ISLNK(mode)) return FileInfo::Kind::link;
    return FileInfo::Kind::other;
}

bool isFolder(const std::string& path) {
    auto info = fileInfo(path);
    return info && info->kind == FileInfo::Kind::folder;
}

// mkdir, then the exact mode on what was made (the umask may have taken bits away). The mode is
// set through a descriptor opened without following links, so a swap in between changes nothing.
bool makeOneFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fchmod(fd, mode);
        ::close(fd);
    }
    return true;
}

}  // namespace

// When links are followed, a dangling one gives none and Kind::link never appears.
std::optional<FileInfo> fileInfo(const std::string& path, bool followLinks) {
    struct stat st {};
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    FileInfo info;
    info.kind = kindOf(st.st_mode);
    info.permissions = st.st_mode & 07777;
    info.owner = st.st_uid;
    info.size = static_cast<std::int64_t>(st.st_size);
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return info;
}

std::optional<double> birthTime(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_BTIME, &sx) != 0) return std::nullopt;
    // A birth time of 0 is what some file systems give for "not kept".
    if (!(sx.stx_mask & STATX_BTIME) || sx.stx_btime.tv_sec <= 0) return std::nullopt;
    return static_cast<double>(sx.stx_btime.tv_sec) + static_cast<double>(sx.stx_btime.tv_nsec) / 1e9;
}

uid_t currentUser() { return ::geteuid(); }

bool isExecutableFile(const std::string& path) {
    auto info = fileInfo(path);
    // The kind is tested as well because access also grants X_OK on a folder that may be searched.
    return info && info->kind == FileInfo::Kind::regular && ::access(path.c_str(), X_OK) == 0;
}

Outcome makeFolders(const std::string& path, mode_t mode, std::vector<std::string>* created) {
    if (path.empty()) return Outcome::failure("no folder named");
    if (isFolder(path)) return Outcome::success();
    // The missing ones, innermost first.
    std::vector<std::string> missing;
    // For /a/b/c with only /a present this collects /a/b/c, then /a/b, and stops at /a. The
    // comparison below ends the climb if a path is its own parent.
    for (std::string at = path; !at.empty() && !isFolder(at);) {
        missing.push_back(at);
        std::string up = parentFolder(at);
        if (up == at) break;
        at = up;
    }
    int error = 0;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may make the folder first, so EEXIST is not kept as an error and that
        // folder is not listed in `created`.
        if (makeOneFolder(*it, mode)) {
            if (created) created->push_back(*it);
        } else if (errno != EEXIST) {
            error = errno;
        }
    }
    if (isFolder(path)) return Outcome::success();
    // With a plain file at the path, mkdir gives EEXIST, `error` stays 0 and ENOTDIR is reported.
    return Outcome::failure("couldn't create " + path + ": " + std::strerror(error ? error : ENOTDIR));
}

}  // namespace tolvar
