#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/Folders.hpp"
#include "platform/Mounts.hpp"
#include "platform/PathNames.hpp"

// The one recursive delete: it looks at everything first, pins what it looked at (descriptors,
// devices, inodes and births), and then deletes only what is still that and unchanged since.
namespace tolvar::folders {

namespace {

// Deeper trees than this are refused at the look: a guard against a runaway recursion, far
// beyond any real cache or project.
constexpr int deepest = 128;

std::string describe(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

int openFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why a path may not be removed, or nothing when it may.
std::optional<std::string> refusal(const std::string& path, const std::string& home) {
    if (path.empty() || path.front() != '/') return "not an absolute path: " + path;
    std::string p = trimmed(path);
    if (p == "/") return std::string("refused to remove /");
    size_t start = 1;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string_view part(p.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return "refused to remove " + path + ": not a plain path";
        start = end + 1;
    }
    std::string h = trimmed(home);
    if (!h.empty() && h != "/") {
        if (p == h) return "refused to remove the home folder " + path;
        if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/' &&
            p.find('/', h.size() + 1) == std::string::npos)
            return "refused to remove " + path + ": it lies directly in the home folder";
    }
    return std::nullopt;
}

// Where an item lies: its mount (by id where the kernel tells it, else by device), whether it
// is itself the root of a mount, which inode it is, its type and owner, and whether it is fixed
// (immutable or append-only: nothing in it or of it can be removed), its link count, and its
// stamps: its birth (the birth time, else the status-change time, which any change moves) and
// when it last changed.
struct Place {
    bool byId = false;
    std::uint64_t mount = 0;
    dev_t device = 0;
    std::uint64_t inode = 0;
    bool mountRoot = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool fixed = false;
    std::uint32_t links = 0;
    items::Birth birth{};
    FileTime changed{};   // status change
    FileTime modified{};  // contents

    // The same entry: device, inode and birth, so that a new file handed a freed inode number is
    // never taken for the one that had it. A status-change time standing in for the birth moves as
    // a folder is emptied: there the times of what is in it and the refusal to remove a folder that
    // is not empty keep what was put in it.
    bool same(const Place& other) const {
        if (device != other.device || inode != other.inode) return false;
        return birth.from != items::Birth::From::birth || birth == other.birth;
    }
    bool changedSince(FileTime since) const { return changed >= since || modified >= since; }
    // Every write, rename or link moves the status-change time and no program can set it, unlike
    // a modification time (a file unpacked with dates in the future is not one changed later).
    bool statusChangedSince(FileTime since) const { return changed >= since; }
};

std::optional<Place> placeOf(int dirfd, const char* name, int flags) {
    struct statx sx {};
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_MNT_ID | STATX_NLINK | STATX_CTIME |
                    STATX_MTIME | STATX_BTIME,
                &sx) != 0)
        return std::nullopt;
    Place place;
    place.byId = (sx.stx_mask & STATX_MNT_ID) != 0;
    place.mount = sx.stx_mnt_id;
    place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.inode = sx.stx_ino;
    place.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    place.mode = sx.stx_mode;
    place.uid = sx.stx_uid;
    place.gid = sx.stx_gid;
    const std::uint64_t fixedBits = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    place.fixed = (sx.stx_attributes & sx.stx_attributes_mask & fixedBits) != 0;
    place.links = sx.stx_nlink;
    place.changed = FileTime{sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    place.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    // Without a birth time the status-change time stands in: the same entry keeps it while it is
    // left alone, which is all a removal needs (a changed entry stops it anyway).
    if (sx.stx_mask & STATX_BTIME)
        place.birth = items::Birth{items::Birth::From::birth, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    else
        place.birth = items::Birth{items::Birth::From::change, sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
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

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}
// Shared, not copied, so that a hook keeps its own state from one call to the next.
std::shared_ptr<RemovalHook>& hookSlot() {
    static std::shared_ptr<RemovalHook> hook;
    return hook;
}
std::atomic<bool> hookSet{false};

void reach(RemovalStage stage, const std::string& path) {
    if (!hookSet.load(std::memory_order_acquire)) return;
    std::shared_ptr<RemovalHook> hook;
    {
        std::lock_guard guard(hookLock());
        hook = hookSlot();
    }
    if (hook && *hook) (*hook)(stage, path);
}

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One removal or look at a removal: the item asked for, what it judged, and what it has met.
struct Pass {
    std::string item;  // the path asked for, for the reasons
    Caller caller;
    Fence fence{Place{}};
    std::vector<std::string> kept;
    const RemovalVisit* visit = nullptr;
    // Every entry the look judged, by device and inode, with its birth: nothing else is ever deleted.
    std::map<std::pair<dev_t, std::uint64_t>, items::Birth> judged;
    // The entries of more than one link the look met, by path: deleting one link moves the
    // status-change time of the others, which must not read as a change by somebody else.
    std::set<std::string> linked;
    // The births of the files with more than one link this removal unlinked once already.
    std::map<std::pair<dev_t, std::uint64_t>, items::Birth> unlinked;
    // Given by the caller: anything changed at or after it refuses the removal at the look.
    std::optional<FileTime> checkedAt;
    // An entry other than a folder changed at or after this is never deleted: the look's start,
    // or `checkedAt` when earlier. Unset while only looking.
    std::optional<FileTime> since;

    void judge(const Place& place, const std::string& path) {
        judged[{place.device, place.inode}] = place.birth;
        if (place.links > 1 && !S_ISDIR(place.mode)) linked.insert(path);
    }
    bool wasJudged(const Place& place) const {
        auto it = judged.find({place.device, place.inode});
        return it != judged.end() && it->second == place.birth;
    }
    // Whether the entry at `path`, not a folder, changed after it was judged. A status change
    // this removal made itself, by unlinking another link of the same file, is not one.
    bool changedSinceLook(const Place& now, const std::string& path) const {
        if (!since || !now.statusChangedSince(*since)) return false;
        if (now.modified >= *since || !linked.count(path)) return true;
        auto it = unlinked.find({now.device, now.inode});
        return it == unlinked.end() || it->second != now.birth || now.birth.from != items::Birth::From::birth;
    }

    Outcome notOwned(const std::string& path) const {
        return Outcome::failure("Refused to remove " + item + ": " + path +
                                " belongs to another user and is never deleted");
    }
    Outcome notRemovable(const std::string& path, const std::string& why) const {
        return Outcome::failure("Couldn't remove " + item + ": " + path + " " + why);
    }
    Outcome changed(const std::string& path) const {
        return Outcome::failure("Stopped removing " + item + ": " + path +
                                " changed after it was looked at, so it was kept");
    }
    Outcome changedBefore(const std::string& path) const {
        return Outcome::failure("Refused to remove " + item + ": " + path +
                                " changed after it was checked, so nothing was deleted");
    }
};

// Opens the folder `name` of `parent` and looks at it again once open (something may have been
// mounted there, or put in its place, since): the descriptor, or -1 with `outcome` a failure, or a
// success when it is a mount point, now among the kept ones. The folder must be `was`.
int enter(int parent, const std::string& name, const std::string& path, int depth, Pass& pass, const Place& was,
          Outcome* outcome, Place* seen) {
    if (depth >= deepest) {
        *outcome = Outcome::failure("Couldn't remove " + path + ": too deep");
        return -1;
    }
    int fd = openFolder(parent, name.c_str());
    if (fd < 0) {
        *outcome = errno == ENOTDIR || errno == ELOOP || errno == ENOENT
                       ? pass.changed(path)
                       : Outcome::failure(describe("Couldn't open", path, errno));
        return -1;
    }
    auto here = placeOf(fd, "", AT_EMPTY_PATH);
    if (!here) {
        *outcome = Outcome::failure(describe("Couldn't examine", path, errno));
    } else if (!here->same(was)) {
        *outcome = pass.changed(path);
    } else if (pass.fence.crosses(*here, path)) {
        pass.kept.push_back(path);
    } else if (!pass.caller.owns(*here)) {
        *outcome = pass.notOwned(path);
    } else {
        *seen = *here;
        return fd;
    }
    ::close(fd);
    return -1;
}

// The entry `name` of the open folder as a pass meets it: its place, or none with `outcome` a
// failure (it cannot be read, or is another user's) or a success (a mount point, now kept).
std::optional<Place> meet(int fd, const std::string& name, const std::string& path, Pass& pass, Outcome* outcome) {
    auto place = placeOf(fd, name.c_str(), 0);
    if (!place) {
        *outcome = Outcome::failure(describe("Couldn't examine", path, errno));
    } else if (pass.fence.crosses(*place, path)) {
        pass.kept.push_back(path);
    } else if (!pass.caller.owns(*place)) {
        *outcome = pass.notOwned(path);
    } else {
        return place;
    }
    return std::nullopt;
}

// Looks at everything inside the open folder, changing nothing, and judges it: the first entry
// that would stop the removal (another user's, a fixed one, one in a folder it may not change,
// one it cannot read, one too deep) gives the reason; mount points met are kept.
Outcome lookInside(int fd, const Place& here, const std::string& path, const std::string& relative, int depth,
                   Pass& pass) {
    if (!pass.caller.mayRemoveIn(here, true)) return pass.notRemovable(path, "may not be emptied (no permission)");
    for (const auto& child : removalOrder(fd)) {
        const std::string full = path + "/" + child;
        const std::string inside = relative.empty() ? child : relative + "/" + child;
        Outcome outcome = Outcome::success();
        auto place = meet(fd, child, full, pass, &outcome);
        if (!place) {
            if (!outcome.ok()) return outcome;
            continue;
        }
        if (place->fixed) return pass.notRemovable(full, "is immutable or append-only");
        const bool folder = S_ISDIR(place->mode);
        const bool changed = pass.checkedAt && place->changedSince(*pass.checkedAt);
        if (changed && !folder) return pass.changedBefore(full);
        if (pass.visit) (*pass.visit)(inside, folder);
        pass.judge(*place, full);
        if (!folder) continue;
        Place seen;
        Fd childFd(enter(fd, child, full, depth + 1, pass, *place, &outcome, &seen));
        if (childFd.fd < 0) {
            if (!outcome.ok()) return outcome;
            continue;
        }
        outcome = lookInside(childFd.fd, seen, full, inside, depth + 1, pass);
        if (!outcome.ok()) return outcome;
        // A folder changed by what was put in it is named by that; one changed otherwise, by itself.
        if (changed) return pass.changedBefore(full);
    }
    return Outcome::success();
}

// Deletes the entry `name` of `fd` only while it still is the one judged and, unless a folder,
// unchanged since the look; a folder swapped in under the name of an emptied one is not empty,
// so its removal fails as well.
Outcome removeIfStill(int fd, const std::string& name, const std::string& path, const Place& was, bool folder,
                      Pass& pass) {
    auto now = placeOf(fd, name.c_str(), 0);
    if (!now || !now->same(was)) return pass.changed(path);
    if (!folder && pass.changedSinceLook(*now, path)) return pass.changed(path);
    if (::unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0) {
        if (!folder && now->links > 1) pass.unlinked[{now->device, now->inode}] = now->birth;
        return Outcome::success();
    }
    if (errno == ENOTEMPTY || errno == EEXIST) return pass.changed(path);
    return Outcome::failure(describe("Couldn't remove", path, errno));
}

// Empties the open folder of everything the look judged, from its descriptor and its folders'
// descriptors, never following a link and never leaving the fence's file system: a mount point
// met is kept, and the folders above it stay. Anything not judged stops the removal there.
Outcome emptyInside(int fd, const std::string& path, int depth, Pass& pass) {
    for (const auto& child : removalOrder(fd)) {
        const std::string full = path + "/" + child;
        Outcome outcome = Outcome::success();
        auto place = meet(fd, child, full, pass, &outcome);
        if (!place) {
            if (!outcome.ok()) return outcome;
            continue;
        }
        if (!pass.wasJudged(*place)) return pass.changed(full);
        if (S_ISDIR(place->mode)) {
            Place seen;
            const std::size_t keptBefore = pass.kept.size();
            {
                Fd childFd(enter(fd, child, full, depth + 1, pass, *place, &outcome, &seen));
                if (childFd.fd < 0) {
                    if (!outcome.ok()) return outcome;
                    continue;
                }
                outcome = emptyInside(childFd.fd, full, depth + 1, pass);
            }
            if (!outcome.ok()) return outcome;
            if (pass.kept.size() > keptBefore) continue;
            reach(RemovalStage::beforeRmdir, full);
            outcome = removeIfStill(fd, child, full, seen, true, pass);
        } else {
            outcome = removeIfStill(fd, child, full, *place, false, pass);
        }
        if (!outcome.ok()) return outcome;
        reach(RemovalStage::entryRemoved, full);
    }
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

// The item as the look found it: the asked path and its real one, its folder opened without
// links, the item itself (opened when it is a folder) and its place.
struct Pinned {
    std::string asked;
    std::string real;
    std::string name;
    Fd parent;
    Fd item;
    Place place;
    bool folder = false;
    bool isMount = false;  // the item itself is a mount point, kept whole
};

// The real path of the asked one, checked against every refusal; none with the reason.
std::optional<std::string> realItemPath(const std::string& asked, const std::string& home, std::string* why) {
    if (auto refused = refusal(asked, home)) {
        *why = *refused;
        return std::nullopt;
    }
    const std::string p = trimmed(asked);
    std::string reason;
    auto real = resolvedPath(p, &reason);
    if (!real) {
        *why = reason.ends_with("of another user") ? "Refused to remove " + p + ": " + reason
                                                   : "Couldn't remove " + p + ": " + reason;
        return std::nullopt;
    }
    if (*real != p) {
        auto refused = refusal(*real, home);
        auto realHome = realPath(home);
        if (!refused && realHome && *realHome != trimmed(home)) refused = refusal(*real, *realHome);
        if (refused) {
            *why = *refused + " (" + p + " leads there)";
            return std::nullopt;
        }
    }
    return real;
}

// The look: resolves the links above the item, opens its folder without links and the item
// without following it, checks it is `expected` when given (and, when it is not a folder,
// unchanged since `checkedAt`), and judges everything inside.
Outcome look(const std::string& asked, const std::string& home, const std::optional<Identity>& expected, Pass& pass,
             Pinned& pin) {
    std::string why;
    auto real = realItemPath(asked, home, &why);
    if (!real) return Outcome::failure(why);
    pin.asked = trimmed(asked);
    pin.real = *real;
    pass.item = pin.asked;
    const size_t slash = pin.real.rfind('/');
    pin.name = pin.real.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : pin.real.substr(0, slash);
    pin.parent = Fd(openWithoutLinks(folder, &why));
    if (pin.parent.fd < 0)
        return Outcome::failure(why.ends_with("is a symbolic link") ? "Refused to remove " + pin.asked + ": " + why
                                                                    : why);
    auto outer = placeOf(pin.parent.fd, "", AT_EMPTY_PATH);
    if (!outer) return Outcome::failure(describe("Couldn't examine", folder, errno));
    pass.fence = Fence(*outer);
    auto item = placeOf(pin.parent.fd, pin.name.c_str(), 0);
    if (!item) return Outcome::failure(describe("Couldn't remove", pin.asked, errno));
    if (expected) {
        // Read as the caller read it, birth and all, for a fair comparison.
        auto now = items::identifyAt(pin.parent.fd, pin.name);
        if (!now || !items::sameItem(*expected, *now) || now->inode != item->inode)
            return Outcome::failure("Refused to remove " + pin.asked + ": it is not the item that was looked at");
    }
    pin.place = *item;
    if (pass.fence.crosses(*item, pin.real)) {
        pin.isMount = true;
        pass.kept.push_back(pin.real);
        return Outcome::success();
    }
    if (!pass.caller.owns(*item)) return pass.notOwned(pin.real);
    if (item->fixed) return pass.notRemovable(pin.real, "is immutable or append-only");
    if (!pass.caller.mayRemoveIn(*outer, false)) return pass.notRemovable(folder, "may not be changed (no permission)");
    pin.folder = S_ISDIR(item->mode);
    // A folder's own times move with what is put in it or taken out; what was put in shows itself.
    if (!pin.folder && pass.checkedAt && item->changedSince(*pass.checkedAt)) return pass.changedBefore(pin.real);
    if (!pin.folder) return Outcome::success();
    Outcome outcome = Outcome::success();
    Place seen;
    pin.item = Fd(enter(pin.parent.fd, pin.name, pin.real, 0, pass, *item, &outcome, &seen));
    if (pin.item.fd < 0) {
        pin.isMount = outcome.ok();
        return outcome;
    }
    return lookInside(pin.item.fd, seen, pin.real, "", 0, pass);
}

// After the look, the path must still lead where it led: a link that appeared or changed on the
// way refuses, as does a folder on the way put in place of the one opened.
Outcome stillLeadsThere(const Pinned& pin) {
    std::string why;
    auto real = resolvedPath(pin.asked, &why);
    if (!real || *real != pin.real)
        return Outcome::failure("Refused to remove " + pin.asked +
                                ": a link on its path changed after it was looked at");
    const size_t slash = pin.real.rfind('/');
    Fd again(openWithoutLinks(slash == 0 ? "/" : pin.real.substr(0, slash), &why));
    auto then = placeOf(pin.parent.fd, "", AT_EMPTY_PATH);
    auto now = again.fd >= 0 ? placeOf(again.fd, "", AT_EMPTY_PATH) : std::nullopt;
    if (!then || !now || !now->same(*then))
        return Outcome::failure("Refused to remove " + pin.asked + ": " +
                                (again.fd < 0 ? why : "the folder holding it changed after it was looked at"));
    return Outcome::success();
}

Removal finished(Outcome outcome, Pass& pass) {
    Removal removal;
    removal.outcome = std::move(outcome);
    removal.kept = std::move(pass.kept);
    if (removal.ok() && !removal.kept.empty()) removal.outcome = Outcome::failure(keptMountsWords(removal.kept));
    return removal;
}

}  // namespace

void setRemovalHookForTests(RemovalHook hook) {
    std::lock_guard guard(hookLock());
    hookSet.store(static_cast<bool>(hook), std::memory_order_release);
    hookSlot() = hook ? std::make_shared<RemovalHook>(std::move(hook)) : nullptr;
}

Removal checkRemoval(const std::string& path, const std::string& home, const RemovalVisit& visit,
                     std::optional<Identity> expected, std::optional<FileTime> checkedAt) {
    Pass pass;
    pass.item = trimmed(path);
    pass.visit = visit ? &visit : nullptr;
    pass.checkedAt = checkedAt;
    Pinned pin;
    auto outcome = look(path, home, expected, pass, pin);
    return finished(std::move(outcome), pass);
}

Removal removeItem(const std::string& path, const std::string& home, std::optional<Identity> expected,
                   std::optional<FileTime> checkedAt) {
    Pass pass;
    pass.item = trimmed(path);
    pass.checkedAt = checkedAt;
    reach(RemovalStage::asked, pass.item);
    // Whatever changes from here on carries a stamp at or after this, and nothing before it does.
    const FileTime start = fileClockNextTick();
    pass.since = checkedAt && *checkedAt < start ? *checkedAt : start;
    Pinned pin;
    // Everything is looked at before anything goes: what would stop the removal half-way stops it now.
    if (auto looked = look(path, home, expected, pass, pin); !looked.ok() || pin.isMount)
        return finished(std::move(looked), pass);
    pass.kept.clear();
    reach(RemovalStage::looked, pin.real);
    if (auto leads = stillLeadsThere(pin); !leads.ok()) return finished(std::move(leads), pass);
    if (!pin.folder) return finished(removeIfStill(pin.parent.fd, pin.name, pin.real, pin.place, false, pass), pass);
    auto emptied = emptyInside(pin.item.fd, pin.real, 0, pass);
    if (!emptied.ok() || !pass.kept.empty()) return finished(std::move(emptied), pass);
    reach(RemovalStage::beforeLastRmdir, pin.real);
    return finished(removeIfStill(pin.parent.fd, pin.name, pin.real, pin.place, true, pass), pass);
}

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
    std::string p = trimmed(path);
    if (p.empty() || p.front() != '/') return std::nullopt;
    std::string why;
    size_t slash = p.rfind('/');
    int fd = openWithoutLinks(slash == 0 ? "/" : p.substr(0, slash), &why);
    if (fd < 0) {
        if (why.ends_with(" is a symbolic link")) return why.substr(0, why.size() - 19);
        return std::nullopt;
    }
    struct stat st {};
    bool link =
        p != "/" && ::fstatat(fd, p.substr(slash + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    ::close(fd);
    return link ? std::optional<std::string>(p) : std::nullopt;
}

}  // namespace tolvar::folders
