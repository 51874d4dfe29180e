/*
 * Reads, writes, moves, flushes and removes files, and turns failures into texts that name the
 * path and the system's reason. The atomic writer and the appender share one write loop, which
 * knows only the descriptor, so they add the path to its message. Reading is bounded by a limit
 * that is checked against the reported size first and then against the bytes that really arrive.
 * Clearing files by prefix works in two passes, first collecting names and then examining and
 * removing each one.
 */
#include "platform/FileIO.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "platform/UserHome.hpp"

namespace tolvar {

namespace {

std::string because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

// On failure a part may already be written; cleaning up is left to the caller.
Outcome writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Outcome::failure(std::strerror(errno));
        }
        // Without this, a write that takes nothing would loop forever.
        if (n == 0) return Outcome::failure("nothing was written");
        // A short write just moves on: if 4096 of 10000 bytes were taken, the next round offers
        // the other 5904.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return Outcome::success();
}

FileRead readBounded(const std::string& path, std::size_t maxBytes, bool followLinks) {
    FileRead result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // Only ENOENT counts as missing. A link refused by O_NOFOLLOW fails with ELOOP and so
        // becomes unreadable.
        result.state = errno == ENOENT ? FileRead::State::missing : FileRead::State::unreadable;
        result.why = because("couldn't open " + path, errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.state = FileRead::State::unreadable;
        result.why = path + " is not a regular file";
        return result;
    }
    // Closes the descriptor and drops what was read, so it has to be the last step on its path.
    auto tooLarge = [&] {
        ::close(fd);
        result.state = FileRead::State::tooLarge;
        result.bytes.clear();
        result.why = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return result;
    };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();

    // One byte more than the limit tells a file that grew meanwhile from one that fits.
    result.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == result.bytes.size()) {
            if (got > maxBytes) return tooLarge();
            // Reached when more bytes came than fstat reported. Files in /proc report size 0: the
            // buffer starts at 1 byte and grows to 1 × 2 + 4096 = 4098, or to one past the limit
            // if that is less.
            result.bytes.resize(std::min(maxBytes + 1, got * 2 + 4096));
        }
        ssize_t n = ::read(fd, result.bytes.data() + got, result.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may set errno itself.
            int error = errno;
            ::close(fd);
            result.state = FileRead::State::unreadable;
            result.bytes.clear();
            result.why = because("couldn't read " + path, error);
            return result;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got > maxBytes) return tooLarge();
    }
    ::close(fd);
    // Drops the spare byte, and more if the file shrank while it was read.
    result.bytes.resize(got);
    result.state = FileRead::State::read;
    return result;
}

Outcome writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, std::string_view tempPrefix) {
    // The temp file goes into the target's own folder because rename cannot cross file systems.
    std::string tmpl = joinPath(parentFolder(path), std::string(tempPrefix) + "XXXXXX");
    // mkostemp writes the name it chose over the X's, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Outcome::failure(because("couldn't write " + path, errno));

    // mkostemp creates the file with mode 0600, so the wanted mode is set here, free of the umask.
    Outcome written = ::fchmod(fd, mode) == 0 ? writeAll(fd, bytes) : Outcome::failure(std::strerror(errno));
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file without its content.
    if (written && ::fsync(fd) != 0) written = Outcome::failure(std::strerror(errno));
    // close runs whatever happened before, but its error counts only if nothing failed earlier.
    if (::close(fd) != 0 && written) written = Outcome::failure(std::strerror(errno));
    if (written && ::rename(name.data(), path.c_str()) != 0) written = Outcome::failure(std::strerror(errno));
    if (written) return written;
    ::unlink(name.data());
    return Outcome::failure("couldn't write " + path + ": " + written.why());
}

namespace {

// Opening read-only is enough for both fsync and syncfs, and it works for folders too.
Outcome syncWith(const std::string& path, int (*sync)(int)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Outcome::failure(because("couldn't open " + path, errno));
    int rc = sync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) return Outcome::failure(because("couldn't flush " + path + " to the disk", error));
    return Outcome::success();
}

}  // namespace

Outcome syncToDisk(const std::string& path) { return syncWith(path, ::fsync); }

Outcome syncFileSystem(const std::string& path) { return syncWith(path, ::syncfs); }

Outcome appendToFile(const std::string& path, std::string_view bytes, mode_t mode) {
    // O_APPEND puts each write at the current end, even with other writers. `mode` matters only
    // for a file created here and is cut by the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) return Outcome::failure(because("couldn't open " + path, errno));
    Outcome written = writeAll(fd, bytes);
    ::close(fd);
    if (!written) return Outcome::failure("couldn't append to " + path + ": " + written.why());
    return written;
}

Outcome renamePath(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Outcome::failure(because("couldn't move " + from + " to " + to, errno));
    return Outcome::success();
}

Outcome renameWithoutReplacing(const std::string& from, const std::string& to, bool* taken) {
    if (taken) *taken = false;
    // The kernel does the check and the move as one step, so no other process can take the name in
    // between.
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a look first, then the plain move.
        struct stat st {};
        // lstat also finds a link whose target is gone. Setting EEXIST by hand lets the code below
        // report a taken name alike on both routes.
        if (::lstat(to.c_str(), &st) == 0)
            errno = EEXIST;
        else
            result = ::rename(from.c_str(), to.c_str());
    }
    if (result == 0) return Outcome::success();
    if (taken) *taken = errno == EEXIST;
    return Outcome::failure(because("couldn't move " + from + " to " + to, errno));
}

Outcome removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Outcome::failure(because("couldn't remove " + path, errno));
    return Outcome::success();
}

int removeFilesWithPrefix(const std::string& folder, std::string_view prefix, std::optional<FileTime> before) {
    if (prefix.empty()) return 0;  // never "everything"
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return 0;
    // closedir closes the descriptor it was given, but dirFd is still needed for fstatat
    // afterwards, hence the duplicate.
    int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return 0;
    }
    // Names are gathered before anything is removed, so the removals cannot disturb the running
    // readdir.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // One written after `before` may be a writer's work under way.
        if (before && FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec} > *before) continue;
        // Device and inode tie the removal to the file just examined, not to whatever has the name
        // by then.
        const folders::Identity pinned{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        if (folders::removeItem(joinPath(folder, name), userHome(), pinned).ok()) ++removed;
    }
    ::close(dirFd);
    return removed;
}

int bytesAsInput(std::string_view bytes) {
    // The name is only a label, so several such files can exist at once. Being close-on-exec, the
    // descriptor has to be duplicated onto the child's standard input, which clears that flag on
    // the duplicate.
    int fd = ::memfd_create("tolvar-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // Writing left the position at the end, and a child sharing it would read nothing.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tolvar
