/*
 * Lists and walks folders, resolves paths and reads or changes file status through POSIX calls.
 * Folder reading rests on namesIn, which returns sorted names from an open descriptor; list adds
 * what kind an entry is, and walk recurses through walkAt, opening a subfolder relative to its
 * parent's descriptor rather than by its full path. Failures come back as an empty result, false
 * or an Outcome with the system's error text, while resolvedPath explains a refusal through why.
 */
#include "platform/Folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tolvar::folders {

namespace {

// Deeper trees than this are not walked further: a guard against a runaway recursion, far
// beyond any real session folder.
constexpr int deepest = 128;

// With O_NOFOLLOW, a link put in the folder's place after the caller's status check makes the open
// fail instead of leading elsewhere. The caller closes the descriptor.
int openFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::vector<std::string> namesIn(int dirfd) {
    std::vector<std::string> names;
    // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
    // and the caller's dirfd stays open.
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

// Goes depth first, holding one descriptor open per level until its subtree is done. A level's
// names are read before its first visit, so an entry deleted by a callback just fails the status
// call and is skipped.
void walkAt(int dirfd, const std::string& path, int depth, const std::function<void(const WalkedFile&)>& visit) {
    for (const auto& name : namesIn(dirfd)) {
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string full = path + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            // The starting folder has depth 0, so files at depth 128 are still visited but folders
            // at that level are not entered.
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
        // The first call describes the entry itself, the second what a link points to. A dangling
        // link fails the second and keeps link true and directory false.
        if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) e.link = S_ISLNK(st.st_mode);
        if (::fstatat(fd, e.name.c_str(), &st, 0) == 0) e.directory = S_ISDIR(st.st_mode);
        entries.push_back(std::move(e));
    }
    ::close(fd);
    return entries;
}

// A link given as the folder itself is followed, since O_NOFOLLOW is absent here. A subfolder that
// cannot be opened is left out and the result is still true.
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

// As the kernel's own limit on links met while resolving one path.
constexpr int mostLinks = 40;

// Walks the components above the last one, keeping a link-free prefix in done. If /home/a/link
// points to ../b, then /home/a/link/x reaches done = /home/a, pushes .. and b, drops back to
// /home, and gives /home/b/x. why must not be null; it is written only on failure.
std::optional<std::string> resolvedPath(const std::string& path, std::string* why) {
    const std::string p = trimmed(path);
    if (p.empty() || p.front() != '/') {
        *why = "not an absolute path: " + path;
        return std::nullopt;
    }
    if (p == "/") return p;
    const size_t slash = p.rfind('/');
    const std::string last = p.substr(slash + 1);
    // The components still to walk, the next one last.
    std::vector<std::string> todo;
    auto push = [&todo](const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('/', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // Stored in reverse so that pop_back yields the leftmost component, and a link's target is
        // walked before what followed the link.
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push(p.substr(0, slash));
    const uid_t me = ::geteuid();
    std::string done;  // resolved so far, without links; empty for "/"
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // done holds no links, so cutting its last component gives the true parent; at the
            // root it stays empty.
            done = done.substr(0, done.rfind('/') == std::string::npos ? 0 : done.rfind('/'));
            continue;
        }
        const std::string at = done + "/" + part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            *why = "Couldn't open " + at + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != me && st.st_uid != 0) {
                *why = at + " is a symbolic link of another user";
                return std::nullopt;
            }
            char target[PATH_MAX];
            ssize_t n = ::readlink(at.c_str(), target, sizeof target);
            // A target that fills the buffer may have been cut short. The counter rises only after
            // a good read; the 41st link ends the walk, which also stops links that go round.
            if (n <= 0 || static_cast<size_t>(n) >= sizeof target || ++links > mostLinks) {
                *why = "Couldn't follow the symbolic link " + at;
                return std::nullopt;
            }
            const std::string to(target, static_cast<size_t>(n));
            // A relative target continues from done, the folder holding the link; an absolute one
            // starts over at the root.
            if (to.front() == '/') done.clear();
            push(to);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            *why = at + " is not a folder";
            return std::nullopt;
        }
        done = at;
    }
    return done + "/" + last;
}

std::string keptMountsWords(const std::vector<std::string>& mountPoints) {
    std::string words = "Kept ";
    for (std::size_t i = 0; i < mountPoints.size(); ++i) words += (i == 0 ? "" : ", ") + mountPoints[i];
    if (mountPoints.size() == 1) return words + " and everything under it: another file system is mounted there";
    return words + " and everything under them: other file systems are mounted there";
}

}  // namespace tolvar::folders
