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
#include "platform/PathNames.hpp"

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
// is itself the root of a mount, its type and owner, and whether it is fixed (immutable or
// append-only: nothing in it or of it can be removed).
struct Place {
    bool byId = false;
    std::uint64_t mount = 0;
    dev_t device = 0;
    bool mountRoot = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool fixed = false;
};

std::optional<Place> placeOf(int dirfd, const char* name, int flags) {
    struct statx sx {};
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    Place place;
    place.byId = (sx.stx_mask & STATX_MNT_ID) != 0;
    place.mount = sx.stx_mnt_id;
    place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    place.mode = sx.stx_mode;
    place.uid = sx.stx_uid;
    place.gid = sx.stx_gid;
    const std::uint64_t fixedBits = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    place.fixed = (sx.stx_attributes & sx.stx_attributes_mask & fixedBits) != 0;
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

// Who removes: only entries of this user are ever removed, and the permission bits of each
// folder say whether its entries may go.
class Caller {
public:
    Caller() : uid_(::geteuid()), gid_(::getegid()) {
        int n = ::getgroups(0, nullptr);
        if (n > 0) {
            groups_.resize(static_cast<std::size_t>(n));
            n = ::getgroups(n, groups_.data());
            groups_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }

    bool owns(const Place& item) const { return item.uid == uid_; }

    // Whether entries of the folder may be removed (`list`: and listed, to empty it).
    bool mayRemoveIn(const Place& folder, bool list) const {
        if (folder.fixed) return false;
        if (uid_ == 0) return true;
        mode_t bits = folder.mode & 07;
        if (folder.uid == uid_)
            bits = (folder.mode >> 6) & 07;
        else if (folder.gid == gid_ || std::find(groups_.begin(), groups_.end(), folder.gid) != groups_.end())
            bits = (folder.mode >> 3) & 07;
        const mode_t need = list ? 07 : 03;
        return (bits & need) == need;
    }

private:
    uid_t uid_;
    gid_t gid_;
    std::vector<gid_t> groups_;
};

// The names of an open folder in the order a removal takes them: name order, with ".git" last,
// so that a removal that stops part-way leaves a repository's own folder in place.
std::vector<std::string> removalOrder(int dirfd) {
    auto names = namesIn(dirfd);
    auto git = std::find(names.begin(), names.end(), ".git");
    if (git != names.end()) std::rotate(git, git + 1, names.end());
    return names;
}

// One removal or look at a removal: the item asked for, and what it has met.
struct Pass {
    std::string item;  // the path asked for, for the reasons
    Caller caller;
    Fence fence;
    std::vector<std::string> kept;
    const RemovalVisit* visit = nullptr;

    Outcome notOwned(const std::string& path) const {
        return Outcome::failure("Refused to remove " + item + ": " + path +
                                " belongs to another user and is never deleted");
    }
    Outcome notRemovable(const std::string& path, const std::string& why) const {
        return Outcome::failure("Couldn't remove " + item + ": " + path + " " + why);
    }
};

// Opens the folder `name` of `parent` for a pass and looks at it again once open (something may
// have been mounted there, or put in its place, since): the descriptor, or -1 with `outcome` a
// failure, or a success when it is a mount point, now among the kept ones. `seen` gets its place.
int enter(int parent, const std::string& name, const std::string& path, int depth, Pass& pass, Outcome* outcome,
          Place* seen = nullptr) {
    if (depth >= deepest) {
        *outcome = Outcome::failure("Couldn't remove " + path + ": too deep");
        return -1;
    }
    int fd = openFolder(parent, name.c_str());
    if (fd < 0) {
        *outcome = Outcome::failure(describe("Couldn't open", path, errno));
        return -1;
    }
    auto here = placeOf(fd, "", AT_EMPTY_PATH);
    if (!here) {
        *outcome = Outcome::failure(describe("Couldn't examine", path, errno));
    } else if (pass.fence.crosses(*here, path)) {
        pass.kept.push_back(path);
    } else if (!pass.caller.owns(*here)) {
        *outcome = pass.notOwned(path);
    } else {
        if (seen) *seen = *here;
        return fd;
    }
    ::close(fd);
    return -1;
}

// Looks at everything a removal of `name` in `parent` would remove, changing nothing: the first
// entry that would stop it (another user's, a fixed one, one in a folder it may not change, one
// it cannot read) gives the reason; mount points met are added to the pass's kept ones.
Outcome checkAt(int parent, const std::string& name, const std::string& path, const std::string& relative, int depth,
                Pass& pass) {
    auto place = placeOf(parent, name.c_str(), 0);
    if (!place) return Outcome::failure(describe("Couldn't examine", path, errno));
    if (pass.fence.crosses(*place, path)) {
        pass.kept.push_back(path);
        return Outcome::success();
    }
    if (!pass.caller.owns(*place)) return pass.notOwned(path);
    if (place->fixed) return pass.notRemovable(path, "is immutable or append-only");
    const bool folder = S_ISDIR(place->mode);
    if (pass.visit && !relative.empty()) (*pass.visit)(relative, folder);
    if (!folder) return Outcome::success();
    Outcome outcome = Outcome::success();
    Place here;
    int fd = enter(parent, name, path, depth, pass, &outcome, &here);
    if (fd < 0) return outcome;
    if (!pass.caller.mayRemoveIn(here, true)) {
        outcome = pass.notRemovable(path, "may not be emptied (no permission)");
    } else {
        for (const auto& child : removalOrder(fd)) {
            outcome = checkAt(fd, child, path + "/" + child, relative.empty() ? child : relative + "/" + child,
                              depth + 1, pass);
            if (!outcome.ok()) break;
        }
    }
    ::close(fd);
    return outcome;
}

// Empties and removes the folder `name` of `parent`, never following a link and never leaving
// the fence's file system: a mount point met is added to the kept ones, and the folders above it
// stay. Another user's entry met now (it came after the look) stops the removal.
Outcome removeFolderAt(int parent, const std::string& name, const std::string& path, int depth, Pass& pass) {
    Outcome entered = Outcome::success();
    int fd = enter(parent, name, path, depth, pass, &entered);
    if (fd < 0) return entered;
    const std::size_t keptBefore = pass.kept.size();
    for (const auto& child : removalOrder(fd)) {
        std::string full = path + "/" + child;
        auto place = placeOf(fd, child.c_str(), 0);
        Outcome outcome = Outcome::success();
        if (!place) {
            outcome = Outcome::failure(describe("Couldn't examine", full, errno));
        } else if (pass.fence.crosses(*place, full)) {
            pass.kept.push_back(full);
        } else if (!pass.caller.owns(*place)) {
            outcome = pass.notOwned(full);
        } else if (S_ISDIR(place->mode)) {
            outcome = removeFolderAt(fd, child, full, depth + 1, pass);
        } else if (::unlinkat(fd, child.c_str(), 0) != 0) {
            outcome = Outcome::failure(describe("Couldn't remove", full, errno));
        }
        if (!outcome.ok()) {
            ::close(fd);
            return outcome;
        }
    }
    ::close(fd);
    if (pass.kept.size() > keptBefore) return Outcome::success();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        return Outcome::failure(describe("Couldn't remove", path, errno));
    return Outcome::success();
}

// Opens a folder for its handle only, one component at a time from "/", never through a link;
// -1 with the reason (naming the link when there is one) otherwise.
int openWithoutLinks(const std::string& folder, std::string* why) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = describe("Couldn't open", "/", errno);
        return -1;
    }
    std::string sofar;
    size_t start = 1;
    while (start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(start, end - start);
        sofar += "/" + part;
        start = end + 1;
        int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int e = errno;
            struct stat st {};
            if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                *why = sofar + " is a symbolic link";
            else
                *why = describe("Couldn't open", sofar, e);
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

// The folder holding the item, opened without links, and the item's name in it; -1 with the
// reason when the path is refused or cannot be reached.
int openParent(const std::string& path, const std::string& home, std::string* name, std::string* why) {
    if (auto refused = refusal(path, home)) {
        *why = *refused;
        return -1;
    }
    std::string p = withoutTrailingSlashes(path);
    size_t slash = p.rfind('/');
    *name = p.substr(slash + 1);
    std::string reason;
    int fd = openWithoutLinks(slash == 0 ? "/" : p.substr(0, slash), &reason);
    if (fd < 0) *why = reason.ends_with("is a symbolic link") ? "Refused to remove " + p + ": " + reason : reason;
    return fd;
}

// The look before a removal, from the item's open parent: what stops it, and the mounts kept.
Outcome checkFrom(int parentFd, const std::string& name, const std::string& path, Pass& pass) {
    auto outer = placeOf(parentFd, "", AT_EMPTY_PATH);
    if (!outer) return Outcome::failure(describe("Couldn't examine", parentFolder(path), errno));
    // Only the fence's start matters; the pass was made with a placeholder.
    pass.fence = Fence(*outer);
    auto item = placeOf(parentFd, name.c_str(), 0);
    if (!item) return Outcome::failure(describe("Couldn't remove", path, errno));
    if (!pass.fence.crosses(*item, path) && !pass.caller.mayRemoveIn(*outer, false))
        return pass.notRemovable(parentFolder(path), "may not be changed (no permission)");
    return checkAt(parentFd, name, path, "", 0, pass);
}

}  // namespace

std::optional<OnMount> mountOf(int dirfd, const char* name) {
    auto place = placeOf(dirfd, name, name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (!place) return std::nullopt;
    return OnMount{place->byId, place->byId ? place->mount : static_cast<std::uint64_t>(place->device),
                   place->mountRoot};
}

bool onSameMount(const OnMount& start, int dirfd, const char* name) {
    auto here = mountOf(dirfd, name);
    return here && !here->root && here->byId == start.byId && here->id == start.id;
}

std::optional<std::string> linkInPath(const std::string& path) {
    std::string p = withoutTrailingSlashes(path);
    if (p.empty() || p.front() != '/') return std::nullopt;
    std::string why;
    size_t slash = p.rfind('/');
    int fd = openWithoutLinks(slash == 0 ? "/" : p.substr(0, slash), &why);
    if (fd < 0) {
        if (why.ends_with(" is a symbolic link")) return why.substr(0, why.size() - 19);
        return std::nullopt;
    }
    struct stat st {};
    bool link = p != "/" && ::fstatat(fd, p.substr(slash + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
    ::close(fd);
    return link ? std::optional<std::string>(p) : std::nullopt;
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

Removal checkRemoval(const std::string& path, const std::string& home, const RemovalVisit& visit) {
    Removal removal;
    std::string name, why;
    int parentFd = openParent(path, home, &name, &why);
    if (parentFd < 0) {
        removal.outcome = Outcome::failure(why);
        return removal;
    }
    const std::string p = withoutTrailingSlashes(path);
    Pass pass{p, Caller(), Fence(Place{}), {}, visit ? &visit : nullptr};
    removal.outcome = checkFrom(parentFd, name, p, pass);
    ::close(parentFd);
    removal.kept = std::move(pass.kept);
    if (removal.ok() && !removal.kept.empty()) removal.outcome = Outcome::failure(keptMountsWords(removal.kept));
    return removal;
}

Removal removeItem(const std::string& path, const std::string& home) {
    Removal removal;
    std::string name, why;
    int parentFd = openParent(path, home, &name, &why);
    if (parentFd < 0) {
        removal.outcome = Outcome::failure(why);
        return removal;
    }
    const std::string p = withoutTrailingSlashes(path);
    // Everything is looked at before anything goes: what would stop the removal half-way stops it now.
    Pass look{p, Caller(), Fence(Place{}), {}, nullptr};
    if (auto checked = checkFrom(parentFd, name, p, look); !checked.ok()) {
        ::close(parentFd);
        removal.outcome = checked;
        removal.kept = std::move(look.kept);
        return removal;
    }
    Pass pass{p, Caller(), look.fence, {}, nullptr};
    auto item = placeOf(parentFd, name.c_str(), 0);
    if (!item) {
        removal.outcome = Outcome::failure(describe("Couldn't remove", p, errno));
    } else if (pass.fence.crosses(*item, p)) {
        pass.kept.push_back(p);
    } else if (!pass.caller.owns(*item)) {
        removal.outcome = pass.notOwned(p);
    } else if (S_ISDIR(item->mode)) {
        removal.outcome = removeFolderAt(parentFd, name, p, 0, pass);
    } else if (::unlinkat(parentFd, name.c_str(), 0) != 0) {
        removal.outcome = Outcome::failure(describe("Couldn't remove", p, errno));
    }
    ::close(parentFd);
    removal.kept = std::move(pass.kept);
    if (removal.ok() && !removal.kept.empty()) removal.outcome = Outcome::failure(keptMountsWords(removal.kept));
    return removal;
}

Outcome rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Outcome::failure("Couldn't move " + from + " to " + to + ": " + std::strerror(errno));
    return Outcome::success();
}

}  // namespace tolvar::folders
