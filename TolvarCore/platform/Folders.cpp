#include "platform/Folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvar::folders {

namespace {

// Deeper trees than this are not walked further: a guard against a runaway recursion, far
// beyond any real session folder.
constexpr int deepest = 128;

int openFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::vector<std::string> namesIn(int dirfd) {
    std::vector<std::string> names;
    int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    // The copy shares the descriptor's place in the folder: a folder read before is read from its start.
    ::rewinddir(dir);
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void walkAt(int dirfd, const std::string& path, int depth, const std::function<void(const WalkedFile&)>& visit) {
    for (const auto& name : namesIn(dirfd)) {
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string full = path + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= deepest) continue;
            int child = openFolder(dirfd, name.c_str());
            if (child < 0) continue;
            walkAt(child, full, depth + 1, visit);
            ::close(child);
        } else if (S_ISREG(st.st_mode)) {
            visit(WalkedFile{full, name, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                             static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_size),
                             static_cast<std::uint64_t>(st.st_ino)});
        }
    }
}

}  // namespace

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::vector<Entry> list(const std::string& folder) {
    std::vector<Entry> entries;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return entries;
    for (auto& name : namesIn(fd)) {
        Entry e{std::move(name)};
        struct stat st {};
        if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) e.link = S_ISLNK(st.st_mode);
        if (::fstatat(fd, e.name.c_str(), &st, 0) == 0) e.directory = S_ISDIR(st.st_mode);
        entries.push_back(std::move(e));
    }
    ::close(fd);
    return entries;
}

bool walk(const std::string& folder, const std::function<void(const WalkedFile&)>& visit) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    walkAt(fd, trimmed(folder), 0, visit);
    ::close(fd);
    return true;
}

std::int64_t bytesBelow(const std::string& folder) {
    std::int64_t total = 0;
    walk(folder, [&](const WalkedFile& f) { total += f.size; });
    return total;
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::optional<mode_t> permissions(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

Outcome setPermissions(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        return Outcome::failure("Couldn't change the permissions of " + path + ": " + std::strerror(errno));
    return Outcome::success();
}

bool isPlainFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Outcome rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Outcome::failure("Couldn't move " + from + " to " + to + ": " + std::strerror(errno));
    return Outcome::success();
}

}  // namespace tolvar::folders
