/*
 * Tells whether an item on disk is still the one judged earlier, and whether anything in or around
 * it speaks against touching it. Paths are walked from "/" one component at a time through open
 * descriptors, refusing links, so that later looks are made relative to a folder already reached.
 * An identity joins device and inode with a birth mark that tells a reused inode number apart. The
 * tree searches answer with the first entry that stands out and treat whatever they cannot examine
 * as standing out, so a failure never passes for a clear result.
 */
#include "platform/ItemCheck.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "platform/Folders.hpp"
#include "platform/Mounts.hpp"

namespace tolvar::items {

namespace {

// Deeper trees than this are not looked into further; far beyond any real cache.
constexpr int deepest = 128;

// Owns one descriptor and closes it when destroyed. A move leaves -1 behind, so two owners never
// close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// `why` may be null, when the caller wants no reason.
void say(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// The components of an absolute path; none when it is not plain (".", ".." or an empty component
// between slashes).
std::optional<std::vector<std::string>> componentsOf(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 1;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // "/a/b/" gives "a" and "b", "/a//b" gives none, and "/" gives an empty list, which callers
    // must tell apart from none.
    while (start < p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The folder holding the path's last component, reached from "/" one component at a time without
// following a link; `name` gets that component (empty for "/" itself).
Fd parentOf(const std::string& path, std::string& name, std::string* why) {
    auto parts = componentsOf(path);
    if (!parts) {
        say(why, path + " is not a plain absolute path");
        return Fd{};
    }
    // O_PATH is enough to walk from and needs no read permission on the folders passed.
    Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.ok()) {
        say(why, std::string("Couldn't open /: ") + std::strerror(errno));
        return Fd{};
    }
    std::string walked;
    // Stops before the last component, which is never opened here: the item itself may be a link,
    // a file or missing.
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        walked += "/" + (*parts)[i];
        Fd next(::openat(at.get(), (*parts)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.ok() || ::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // The failed open does not say that a link was the cause, so a second look picks the
            // wording.
            struct stat link {};
            if (::fstatat(at.get(), (*parts)[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                say(why, walked + " is a link, and Tolvar never deletes through one");
            else
                say(why, "Couldn't open " + walked + ": " + std::strerror(errno ? errno : ENOTDIR));
            return Fd{};
        }
        // Closes the folder above, so the walk holds no more than two descriptors at a time.
        at = std::move(next);
    }
    name = parts->empty() ? std::string() : parts->back();
    return at;
}

Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::file;
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISLNK(mode)) return Kind::link;
    return Kind::other;
}

// Strictly later: 1000 s and 500000000 ns is not later than 1000.5.
bool later(const struct timespec& t, double seconds) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 > seconds;
}

// The change time counts as well, because programs can set the modification time back, while the
// kernel moves the change time on writes, renames and permission changes.
bool changedAfter(const struct stat& st, double seconds) {
    return later(st.st_mtim, seconds) || later(st.st_ctim, seconds);
}

using Flag = std::function<bool(const struct stat&)>;

// The first entry below the open folder that `flagged` picks, depth first in listing order; an
// entry that cannot be examined or entered is picked too, since nothing can be told of it.
// Links are described, never followed; another file system is not entered.
std::optional<std::string> firstBelow(int dirfd, const std::string& path, const folders::OnMount& top,
                                      const Flag& flagged, int depth) {
    // A tree too deep to finish is picked, not passed over.
    if (depth >= deepest) return path;
    // Opening "." gives the listing its own read position and a descriptor that closedir may
    // close, while `dirfd` stays usable for the looks below.
    int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return path;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return path;
    }
    // The names are gathered and the listing closed before going deeper, so that each level of the
    // recursion keeps one descriptor open, not two.
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        const std::string full = path + "/" + name;
        struct stat st {};
        // An entry that vanished since the listing means the folder itself is changing, so the
        // folder is picked; for other errors it is the entry.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? path : full;
        // Asked before the mount check, so a folder with another file system mounted on it is
        // still judged itself, though its contents are not.
        if (flagged(st)) return full;
        if (!S_ISDIR(st.st_mode)) continue;
        if (!folders::mountOf(dirfd, name.c_str())) return full;
        if (!folders::onSameMount(top, dirfd, name.c_str())) continue;
        Fd child(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.ok()) return full;
        if (auto found = firstBelow(child.get(), full, top, flagged, depth + 1)) return found;
    }
    return std::nullopt;
}

// Keeps the one slash of "/", while "/a//" becomes "/a".
std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string_view kindText(Kind kind) {
    switch (kind) {
        case Kind::file: return "file";
        case Kind::folder: return "folder";
        case Kind::link: return "link";
        case Kind::other: return "other";
    }
    return "other";
}

// Searches through `kindText`, so the names stand in one place; a new kind must be added to this
// list too, or its text will not read back.
std::optional<Kind> kindFromText(std::string_view text) {
    for (Kind k : {Kind::file, Kind::folder, Kind::link, Kind::other})
        if (kindText(k) == text) return k;
    return std::nullopt;
}

namespace {

// The inode generation of a file or folder, read through a descriptor of its own (never of a
// device, a pipe or a link, whose opening could block or act).
std::optional<std::int64_t> generationOf(int dirfd, const std::string& name, mode_t mode) {
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return std::nullopt;
    // An empty name means the folder `dirfd` is open on. The mode was read earlier, so O_NONBLOCK
    // and O_NOFOLLOW still matter if the item was replaced since.
    Fd fd(
        ::openat(dirfd, name.empty() ? "." : name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    long generation = 0;  // the kernel writes an int into it: the low half holds it
    if (::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) != 0) return std::nullopt;
    // Passing through the unsigned type keeps the number from going negative, which
    // `birthFromText` would refuse: all bits set gives 4294967295, not -1.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(generation));
}

// The whole text must be the number, so "12x" is refused, though `value` may already be 12 by
// then. A minus is accepted; callers that need a count of zero or more check for it.
bool parseCount(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Not symmetric: a judged identity without a birth mark matches on device and inode alone, but one
// with a mark needs the same mark now. The kind is left to the caller, as in `stillAsJudged`.
bool sameItem(const Identity& judged, const Identity& now) {
    if (judged.device != now.device || judged.inode != now.inode) return false;
    return judged.birth.from == Birth::From::none || judged.birth == now.birth;
}

// Nanoseconds are written as a plain count without leading zeros, so "birth:12.5" means 12 seconds
// and 5 nanoseconds, not twelve and a half seconds. `birthFromText` reads them the same way, so
// both must change together.
std::string birthText(const Birth& birth) {
    switch (birth.from) {
        case Birth::From::none: return "";
        case Birth::From::generation: return "generation:" + std::to_string(birth.seconds);
        case Birth::From::birth:
        case Birth::From::change:
            return std::string(birth.from == Birth::From::birth ? "birth:" : "change:") +
                   std::to_string(birth.seconds) + "." + std::to_string(birth.nanoseconds);
    }
    return "";
}

std::optional<Birth> birthFromText(std::string_view text) {
    // The empty text is what `birthText` gives for no birth mark, so it is a valid answer and not
    // a failure.
    if (text.empty()) return Birth{};
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto head = text.substr(0, colon), rest = text.substr(colon + 1);
    Birth birth;
    if (head == "generation") {
        birth.from = Birth::From::generation;
        if (!parseCount(rest, birth.seconds) || birth.seconds < 0) return std::nullopt;
        return birth;
    }
    if (head == "birth")
        birth.from = Birth::From::birth;
    else if (head == "change")
        birth.from = Birth::From::change;
    else
        return std::nullopt;
    // Seconds may be negative, for times before 1970; nanoseconds must stay within one second.
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || !parseCount(rest.substr(0, dot), birth.seconds) ||
        !parseCount(rest.substr(dot + 1), birth.nanoseconds) || birth.nanoseconds < 0 ||
        birth.nanoseconds > 999'999'999)
        return std::nullopt;
    return birth;
}

std::optional<Identity> identifyAt(int dirfd, const std::string& name, std::string* why) {
    struct statx sx {};
    // With an empty name, AT_EMPTY_PATH makes the call describe the descriptor itself.
    // AT_NO_AUTOMOUNT keeps a mere look from mounting anything.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(dirfd, name.c_str(), flags, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &sx) != 0) {
        // Building the message can change errno, and `identify` reads it after this returns to
        // word its own reason.
        const int error = errno;
        say(why, "Couldn't read " + (name.empty() ? std::string("the folder") : name) + ": " + std::strerror(error));
        errno = error;
        return std::nullopt;
    }
    Identity id{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino,
                kindOf(sx.stx_mode), Birth{}};
    // From the steadiest mark to the least: a birth time or generation stays with the item, while
    // the change time moves with any later change, so an item marked by it stops matching even
    // after a permission change.
    if (sx.stx_mask & STATX_BTIME)
        id.birth = Birth{Birth::From::birth, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    else if (auto generation = generationOf(dirfd, name, sx.stx_mode))
        id.birth = Birth{Birth::From::generation, *generation, 0};
    else
        id.birth = Birth{Birth::From::change, sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return id;
}

std::optional<Identity> identify(const std::string& path, std::string* why) {
    std::string name;
    Fd parent = parentOf(path, name, why);
    if (!parent.ok()) return std::nullopt;
    // No `why` is passed, since the reason here should name the full path and not just the last
    // component.
    auto id = identifyAt(parent.get(), name);
    if (!id) say(why, "Couldn't read " + path + ": " + std::strerror(errno));
    return id;
}

// False also when the path cannot be reached or its mount cannot be told, so false alone does not
// prove an ordinary folder.
bool isMountPoint(const std::string& path) {
    std::string name;
    Fd parent = parentOf(path, name, nullptr);
    if (!parent.ok()) return false;
    if (name.empty()) return true;  // "/"
    // An item on a different mount from the folder holding it is where that mount begins.
    auto above = folders::mountOf(parent.get(), "");
    if (!above || !folders::mountOf(parent.get(), name.c_str())) return false;
    if (!folders::onSameMount(*above, parent.get(), name.c_str())) return true;
    // Without the kernel's word, a bind mount of the same file system shows only in the table.
    const std::string p = withoutTrailingSlashes(path);
    for (const auto& m : mounts::current())
        if (m.point == p) return true;
    return false;
}

// Succeeds when no step from `root` down to `path` enters another mount; the mount `root` itself
// lies on is the measure. A path that does not exist, or stops existing on the way, succeeds too.
Outcome onRootMount(const std::string& root, const std::string& path) {
    const std::string top = withoutTrailingSlashes(root);
    const std::string p = withoutTrailingSlashes(path);
    if (p == top) return Outcome::success();
    // The closing slash keeps "/home/ab" from counting as inside "/home/a".
    const std::string prefix = top == "/" ? "/" : top + "/";
    if (!p.starts_with(prefix)) return Outcome::failure(p + " is not inside " + top);
    std::string below("/");
    // For root "/a" and path "/a/b/c" this makes "/b/c", which splits into "b" and "c".
    below.append(p, prefix.size());  // appended: GCC 12 warns falsely on "/" + a substring
    auto rest = componentsOf(below);
    if (!rest || rest->empty()) return Outcome::failure(p + " is not a plain absolute path");
    std::string name;
    Fd parent = parentOf(top, name, nullptr);
    Fd at(parent.ok()
              ? ::openat(parent.get(), name.empty() ? "." : name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
              : -1);
    auto start = at.ok() ? folders::mountOf(at.get(), "") : std::nullopt;
    if (!start) return Outcome::failure("Couldn't look at " + top + ": " + std::strerror(errno));
    // Empty for "/", so that the paths in the reasons do not begin with two slashes.
    std::string walked = top == "/" ? "" : top;
    for (std::size_t i = 0; i < rest->size(); ++i) {
        const std::string& part = (*rest)[i];
        walked += "/" + part;
        // Nothing there crosses into anything: what is missing is the caller's to find.
        if (!folders::mountOf(at.get(), part.c_str()))
            return errno == ENOENT ? Outcome::success()
                                   : Outcome::failure("Couldn't look at " + walked + ": " + std::strerror(errno));
        // Compared before the component is opened, so the walk never steps onto the other mount.
        if (!folders::onSameMount(*start, at.get(), part.c_str()))
            return Outcome::failure(walked + " is where another file system is mounted");
        // The last component is checked but not opened as a folder, since it may be a file or a
        // link.
        if (i + 1 == rest->size()) break;
        Fd next(::openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            if (errno == ENOENT) return Outcome::success();
            return Outcome::failure("Couldn't open " + walked + ": " + std::strerror(errno));
        }
        at = std::move(next);
    }
    return Outcome::success();
}

namespace {

// The item itself when `flagged` picks it, else the first entry below it that it picks.
std::optional<std::string> firstAtOrBelow(const std::string& path, const Flag& flagged) {
    std::string name;
    Fd parent = parentOf(path, name, nullptr);
    // Here and below, returning `path` on a failure makes the item count as picked, so callers
    // need no separate error case.
    if (!parent.ok()) return path;
    struct stat st {};
    const char* at = name.empty() ? "." : name.c_str();
    if (::fstatat(parent.get(), at, &st, AT_SYMLINK_NOFOLLOW) != 0 || flagged(st)) return path;
    // Anything but a folder has nothing below it, and `flagged` has already passed it.
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    auto top = folders::mountOf(parent.get(), name.empty() ? "" : at);
    if (!top) return path;
    Fd folder(::openat(parent.get(), at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) return path;
    return firstBelow(folder.get(), withoutTrailingSlashes(path), *top, flagged, 0);
}

}  // namespace

// `seconds` counts from the epoch and may have a fraction; none means that nothing reached on this
// mount changed after it.
std::optional<std::string> newerThan(const std::string& path, double seconds) {
    return firstAtOrBelow(path, [seconds](const struct stat& st) { return changedAfter(st, seconds); });
}

std::optional<std::string> othersEntry(const std::string& path, std::uint32_t owner) {
    return firstAtOrBelow(path, [owner](const struct stat& st) { return st.st_uid != owner; });
}

Outcome stillAsJudged(const std::string& path, const Identity& judged, double lookedAt) {
    std::string why;
    auto now = identify(path, &why);
    if (!now) return Outcome::failure(why);
    if (!sameItem(judged, *now) || now->kind != judged.kind)
        return Outcome::failure(path + " changed since Tolvar looked at it");
    // A folder keeps its device and inode while entries deep inside it change, so its identity
    // alone says nothing of its contents and the tree is searched as well.
    if (judged.kind == Kind::folder)
        if (auto newer = newerThan(path, lookedAt))
            return Outcome::failure(path + " changed since Tolvar looked at it (" + *newer + " is newer)");
    return Outcome::success();
}

}  // namespace tolvar::items
