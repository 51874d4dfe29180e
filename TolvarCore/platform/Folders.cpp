#include "platform/Folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/Mounts.hpp"

namespace tolvar::folders {

namespace {

// Deeper trees than this are not walked further: a guard against a runaway recursion, far
// beyond any real session folder.
constexpr int deepest = 128;

std::string describe(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// The names in an open folder, sorted; the descriptor stays open (fdopendir takes a duplicate).
std::vector<std::string> namesIn(int dirfd) {
    std::vector<std::string> names;
    int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int openFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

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

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Why a path may not be removed, or nothing when it may.
std::optional<std::string> refusal(const std::string& path, const std::string& home) {
    if (path.empty() || path.front() != '/') return "not an absolute path: " + path;
    std::string p = withoutTrailingSlashes(path);
    if (p == "/") return std::string("refused to remove /");
    size_t start = 1;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string_view part(p.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return "refused to remove " + path + ": not a plain path";
        start = end + 1;
    }
    std::string h = withoutTrailingSlashes(home);
    if (!h.empty() && h != "/") {
        if (p == h) return "refused to remove the home folder " + path;
        if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/' &&
            p.find('/', h.size() + 1) == std::string::npos)
            return "refused to remove " + path + ": it lies directly in the home folder";
    }
    return std::nullopt;
}

// Where an item lies: its mount (by id where the kernel tells it, else by device), whether it
// is itself the root of a mount, and its type.
struct Place {
    bool byId = false;
    std::uint64_t mount = 0;
    dev_t device = 0;
    bool mountRoot = false;
    mode_t mode = 0;
};

std::optional<Place> placeOf(int dirfd, const char* name, int flags) {
    struct statx sx {};
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    Place place;
    place.byId = (sx.stx_mask & STATX_MNT_ID) != 0;
    place.mount = sx.stx_mnt_id;
    place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    place.mode = sx.stx_mode;
    return place;
}

// The file system a removal started on; whatever lies on another one is not entered.
class Fence {
public:
    explicit Fence(Place start) : start_(start) {}

    bool crosses(const Place& item, const std::string& path) {
        if (item.mountRoot) return true;
        if (item.byId && start_.byId) return item.mount != start_.mount;
        if (item.device != start_.device) return true;
        // Without mount ids a bind mount of the same file system shows only in the mount table.
        if (!points_) {
            points_.emplace();
            for (auto& m : mounts::current()) points_->insert(std::move(m.point));
        }
        return points_->count(path) > 0;
    }

private:
    Place start_;
    std::optional<std::set<std::string>> points_;
};

// Empties and removes the folder `name` of `parent`, never following a link and never leaving
// the fence's file system: a mount point met is added to `kept`, and the folders above it stay.
Outcome removeFolderAt(int parent, const std::string& name, const std::string& path, int depth, Fence& fence,
                       std::vector<std::string>& kept) {
    if (depth >= deepest) return Outcome::failure("Couldn't remove " + path + ": too deep");
    int fd = openFolder(parent, name.c_str());
    if (fd < 0) return Outcome::failure(describe("Couldn't open", path, errno));
    // Looked at again once open: something may have been mounted there since.
    auto here = placeOf(fd, "", AT_EMPTY_PATH);
    if (!here || fence.crosses(*here, path)) {
        int e = errno;
        ::close(fd);
        if (!here) return Outcome::failure(describe("Couldn't examine", path, e));
        kept.push_back(path);
        return Outcome::success();
    }
    const std::size_t keptBefore = kept.size();
    for (const auto& child : namesIn(fd)) {
        std::string full = path + "/" + child;
        auto place = placeOf(fd, child.c_str(), 0);
        if (!place) {
            int e = errno;
            ::close(fd);
            return Outcome::failure(describe("Couldn't examine", full, e));
        }
        if (fence.crosses(*place, full)) {
            kept.push_back(full);
        } else if (S_ISDIR(place->mode)) {
            auto inner = removeFolderAt(fd, child, full, depth + 1, fence, kept);
            if (!inner.ok()) {
                ::close(fd);
                return inner;
            }
        } else if (::unlinkat(fd, child.c_str(), 0) != 0) {
            int e = errno;
            ::close(fd);
            return Outcome::failure(describe("Couldn't remove", full, e));
        }
    }
    ::close(fd);
    if (kept.size() > keptBefore) return Outcome::success();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return Outcome::failure(describe("Couldn't remove", path, errno));
    return Outcome::success();
}

}  // namespace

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
    walkAt(fd, withoutTrailingSlashes(folder), 0, visit);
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
        return Outcome::failure(describe("Couldn't change the permissions of", path, errno));
    return Outcome::success();
}

bool isPlainFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string keptMountsWords(const std::vector<std::string>& mountPoints) {
    std::string words = "Kept ";
    for (std::size_t i = 0; i < mountPoints.size(); ++i) words += (i == 0 ? "" : ", ") + mountPoints[i];
    if (mountPoints.size() == 1) return words + " and everything under it: another file system is mounted there";
    return words + " and everything under them: other file systems are mounted there";
}

Removal removeItem(const std::string& path, const std::string& home) {
    Removal removal;
    if (auto why = refusal(path, home)) {
        removal.outcome = Outcome::failure(*why);
        return removal;
    }
    std::string p = withoutTrailingSlashes(path);
    size_t slash = p.rfind('/');
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    std::string name = p.substr(slash + 1);
    // Only a handle: removing from a folder asks for write access to it, not read access.
    int parentFd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        removal.outcome = Outcome::failure(describe("Couldn't open", parent, errno));
        return removal;
    }
    auto outer = placeOf(parentFd, "", AT_EMPTY_PATH);
    auto item = outer ? placeOf(parentFd, name.c_str(), 0) : std::nullopt;
    if (!item) {
        removal.outcome = Outcome::failure(describe("Couldn't remove", p, errno));
    } else if (Fence fence(*outer); fence.crosses(*item, p)) {
        removal.kept.push_back(p);
    } else if (S_ISDIR(item->mode)) {
        removal.outcome = removeFolderAt(parentFd, name, p, 0, fence, removal.kept);
    } else if (::unlinkat(parentFd, name.c_str(), 0) != 0) {
        removal.outcome = Outcome::failure(describe("Couldn't remove", p, errno));
    }
    ::close(parentFd);
    if (removal.ok() && !removal.kept.empty()) removal.outcome = Outcome::failure(keptMountsWords(removal.kept));
    return removal;
}

Outcome rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Outcome::failure("Couldn't move " + from + " to " + to + ": " + std::strerror(errno));
    return Outcome::success();
}

}  // namespace tolvar::folders
