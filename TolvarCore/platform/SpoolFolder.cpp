#include "platform/SpoolFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIO.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The first bytes of an open file; none on a read error.
std::optional<std::string> headOf(int fd, std::size_t headBytes) {
    std::string bytes(headBytes, '\0');
    std::size_t got = 0;
    while (got < headBytes) {
        ssize_t n = ::read(fd, bytes.data() + got, headBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

int SpoolFolder::openChecked(Outcome& why) const {
    int dirFd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            auto info = fileInfo(path_, false);
            why = Outcome::failure(
                path_ + (info && info->kind == FileInfo::Kind::link ? " is a link, not a folder" : " is not a folder"));
        } else {
            why = Outcome::failure("couldn't open " + path_ + ": " + std::strerror(error));
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) {
        why = Outcome::failure("couldn't examine " + path_ + ": " + std::strerror(errno));
    } else if (st.st_uid != ::geteuid()) {
        why = Outcome::failure(path_ + " belongs to another user");
    } else if ((st.st_mode & 077) != 0) {
        why = Outcome::failure(path_ + " is open to other users (it should be private to you: chmod 700)");
    } else {
        why = Outcome::success();
        return dirFd;
    }
    ::close(dirFd);
    return -1;
}

Outcome SpoolFolder::check() const {
    Outcome why = Outcome::success();
    int fd = openChecked(why);
    if (fd >= 0) ::close(fd);
    return why;
}

std::optional<FileInfo> SpoolFolder::identity() const { return fileInfo(path_, false); }

SpoolFolder::Drained SpoolFolder::drain(std::size_t headBytes, std::string_view tempPrefix, double tempGraceSeconds,
                                        double nowSeconds) const {
    Drained result{Outcome::success(), {}};
    int dirFd = openChecked(result.folder);
    if (dirFd < 0) return result;
    int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        result.folder = Outcome::failure("couldn't list " + path_ + ": " + std::strerror(errno));
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return result;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);

    const uid_t me = ::geteuid();
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
        if (S_ISDIR(st.st_mode)) continue;  // not a drop, and not ours to remove
        bool mine = S_ISREG(st.st_mode) && st.st_uid == me;
        if (mine && !tempPrefix.empty() && name.compare(0, tempPrefix.size(), tempPrefix) == 0) {
            double age = nowSeconds - static_cast<double>(st.st_mtim.tv_sec);
            if (age < tempGraceSeconds) continue;  // a writer is still at it
        }
        if (!mine) {
            // Links, pipes, sockets, devices and other users' files are never read or followed.
            ::unlinkat(dirFd, name.c_str(), 0);
            continue;
        }
        std::optional<std::string> head;
        int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat opened {};
            // Swapped for something else since it was looked at: drop it unread.
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != me) {
                ::close(fd);
                ::unlinkat(dirFd, name.c_str(), 0);
                continue;
            }
            head = headOf(fd, headBytes);
            ::close(fd);
        }
        // Withdrawn by its sender since it was read: the sender has said it was not done.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno == ENOENT) continue;
        result.entries.push_back(Entry{name, std::move(head)});
    }
    ::close(dirFd);
    return result;
}

Outcome SpoolFolder::put(std::string_view name, std::string_view content, std::string_view tempPrefix) const {
    // A name that is not one plain component would land outside the folder (or nowhere).
    // (appends: GCC 12 warns wrongly on a literal + a temporary text)
    if (!plainName(name)) return Outcome::failure(std::string("\"").append(name).append("\" is not a plain file name"));
    if (Outcome usable = check(); !usable) return usable;
    return writeFileAtomically(joinPath(path_, name), content, 0600, tempPrefix);
}

bool SpoolFolder::holds(std::string_view name) const {
    if (!plainName(name)) return false;
    struct stat st {};
    return ::fstatat(AT_FDCWD, joinPath(path_, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SpoolFolder::withdraw(std::string_view name) const {
    if (!plainName(name)) return false;
    Outcome usable = Outcome::success();
    int dirFd = openChecked(usable);
    if (dirFd < 0) return false;
    bool removed = ::unlinkat(dirFd, std::string(name).c_str(), 0) == 0;
    ::close(dirFd);
    return removed;
}

}  // namespace tolvar
