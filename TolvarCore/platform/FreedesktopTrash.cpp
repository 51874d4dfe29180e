/*
 * Moves items into a freedesktop.org Trash by renaming them, and later checks, empties or forgets
 * them. moveToTrash gets a Trash on the item's own file system from folderFor, claims a name by
 * creating a .trashinfo file, then renames the item into the files folder beside it. The
 * TrashedItem it fills in is what look, empty and forget work from: look compares that record with
 * the disk, empty goes on only when the answer is same, and forget only when it is gone.
 * placedFrom rebuilds such records from the info files themselves. The methods take the home
 * Trash, user id, clock and mount lookup from setup_.
 */
#include "platform/FreedesktopTrash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/ItemCheck.hpp"
#include "platform/PathNames.hpp"
#include "platform/UserHome.hpp"

namespace tolvar {

namespace {

std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Absolute, not "/", and free of empty, "." and ".." components.
bool plainAbsolute(std::string_view p) {
    if (p.size() < 2 || p.front() != '/') return false;
    size_t start = 1;
    // The bound includes p.size() so that a trailing slash yields one last empty part and is
    // refused; callers strip trailing slashes first.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        auto part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string failed(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// A folder of this user's that is itself a folder (not a link), made 0700 when missing.
bool ownFolder(const std::string& path, uid_t uid, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Only a missing folder is made, and only its last component, so the parent must exist.
        // Any other lstat error is reported as it is.
        if (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0) {
            *why = failed("Couldn't make the Trash folder", path, errno);
            return false;
        }
        // The status is read again because the check below needs that of the folder just made.
        if (::lstat(path.c_str(), &st) != 0) {
            *why = failed("Couldn't read", path, errno);
            return false;
        }
    }
    // lstat does not follow links, so a link fails the folder test even when it leads to a folder
    // of this user's.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
        *why = "refused to use " + path + " as a Trash folder: not a folder of this user's";
        return false;
    }
    return true;
}

std::optional<dev_t> deviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// "name", then "name.2", "name.3" … with the extension kept last ("notes.2.txt").
std::string candidateName(const std::string& base, int n) {
    if (n == 1) return base;
    size_t dot = base.rfind('.');
    // A leading dot is not taken for an extension: ".bashrc" becomes ".bashrc.2". Only the last
    // extension is split off, so "a.tar.gz" becomes "a.tar.2.gz".
    if (dot == std::string::npos || dot == 0) return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

}  // namespace

FreedesktopTrash::FreedesktopTrash()
    : FreedesktopTrash(Setup{homeTrashFolder(), userHome(), ::getuid(), mountTop, [] { return std::time(nullptr); }}) {}

// Trailing slashes are cut once here because homeTrash is later compared as text with folders
// built from paths. topOf and clock get defaults when empty; claimed may stay empty and is tested
// before it is called.
FreedesktopTrash::FreedesktopTrash(Setup setup) : setup_(std::move(setup)) {
    setup_.homeTrash = withoutTrailingSlashes(setup_.homeTrash);
    if (!setup_.topOf) setup_.topOf = mountTop;
    if (!setup_.clock) setup_.clock = [] { return std::time(nullptr); };
}

std::string FreedesktopTrash::homeTrashFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME counts as unset.
    if (data && data[0] == '/') return joinPath(withoutTrailingSlashes(data), "Trash");
    return joinPath(userHome(), ".local/share/Trash");
}

// Climbs from the real path for as long as the parent has the same device number. With a disk
// mounted at /media/d, /media/d/a/b gives /media/d, since /media lies on another device. The path
// must exist, and links are resolved first so that each step up is to the true parent.
std::optional<std::string> FreedesktopTrash::mountTop(const std::string& path) {
    auto real = folders::realPath(path);
    if (!real) return std::nullopt;
    auto device = deviceOf(*real);
    if (!device) return std::nullopt;
    std::string top = *real;
    while (top != "/") {
        std::string up = parentFolder(top);
        if (deviceOf(up) != device) break;
        top = up;
    }
    return top;
}

bool FreedesktopTrash::inTrashFolder(std::string_view path, const std::string& homeTrash) {
    std::string home = withoutTrailingSlashes(homeTrash);
    // The slash test keeps a sibling such as "Trash2" from matching "Trash". The home Trash folder
    // itself does not count as being inside.
    if (!home.empty() && path.size() > home.size() + 1 && path.starts_with(home) && path[home.size()] == '/')
        return true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        constexpr std::string_view prefix = ".Trash-";
        // A component counts, at any depth and for any user's number, when only digits follow the
        // prefix: ".Trash-1000" matches, ".Trash-" and ".Trash-old" do not.
        if (part.size() > prefix.size() && part.starts_with(prefix) &&
            part.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos)
            return true;
        start = end + 1;
    }
    return false;
}

std::string FreedesktopTrash::percentEncoded(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that the shift below gives an index from 0 to 15 for those
    // above 127 too. Text is encoded byte by byte: a space becomes %20 and a two-byte UTF-8 letter
    // two such groups.
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Gives local time with its fields from year down to second, zero-padded, so that placedFrom can
// compare dates as plain text. If the conversion fails, the initial text stays.
std::string FreedesktopTrash::dateText(std::time_t deleted) {
    struct tm local {};
    char date[32] = "1970-01-01T00:00:00";
    if (::localtime_r(&deleted, &local)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return date;
}

std::string FreedesktopTrash::infoText(std::string_view originalPath, std::time_t deleted) {
    return "[Trash Info]\nPath=" + percentEncoded(originalPath) + "\nDeletionDate=" + dateText(deleted) + "\n";
}

std::optional<std::string> FreedesktopTrash::dateIn(std::string_view text) {
    constexpr std::string_view key = "DeletionDate=";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        // The first line that starts with the key wins, and its value is returned unparsed, even
        // when empty.
        if (line.starts_with(key)) return std::string(line.substr(key.size()));
        start = end + 1;
    }
    return std::nullopt;
}

// Judges by the text of the path alone, without touching the disk. The item must lie directly in
// "files". For uid 1000, /media/d/.Trash-1000/files/a and /media/d/.Trash/1000/files/a both give
// the top /media/d; the home Trash gives an empty top, which mountedPlace takes as needing no
// mount check.
std::optional<FreedesktopTrash::Place> FreedesktopTrash::placeOf(std::string_view itemPath,
                                                                 const std::string& homeTrash, uid_t uid) {
    std::string path = withoutTrailingSlashes(std::string(itemPath));
    if (!plainAbsolute(path)) return std::nullopt;
    std::string files = parentFolder(path);
    if (lastComponent(files) != "files" || files == path) return std::nullopt;
    std::string folder = parentFolder(files);
    if (folder == withoutTrailingSlashes(homeTrash)) return Place{folder, {}};
    const std::string own = std::to_string(uid);
    if (lastComponent(folder) == ".Trash-" + own) return Place{folder, parentFolder(folder)};
    if (lastComponent(folder) == own && lastComponent(parentFolder(folder)) == ".Trash")
        return Place{folder, parentFolder(parentFolder(folder))};
    return std::nullopt;
}

// Tells two failures apart: no place means the path does not have the form of one of this user's
// Trash folders, while a place with trashThere false means that the Trash cannot be reached now,
// as with an unmounted disk.
std::optional<FreedesktopTrash::Place> FreedesktopTrash::mountedPlace(const std::string& itemPath,
                                                                      bool* trashThere) const {
    *trashThere = false;
    auto place = placeOf(itemPath, setup_.homeTrash, setup_.uid);
    if (!place) return std::nullopt;
    auto files = items::identify(joinPath(place->folder, "files"));
    if (!files || files->kind != items::Kind::folder) return place;
    // A ".Trash-<uid>" counts only at the top of a mounted file system; the same folder left on
    // the disk below an unmounted one is not that Trash.
    if (!place->top.empty() && place->top != "/" && setup_.topOf(place->top) != place->top) return place;
    *trashThere = true;
    return place;
}

bool FreedesktopTrash::infoAsWritten(const Place& place, const TrashedItem& item) const {
    const std::string info = joinPath(joinPath(place.folder, "info"), lastComponent(item.path) + ".trashinfo");
    // An empty date is refused because an info file with an empty DeletionDate line would
    // otherwise match it. The info path is rebuilt from the item's name, so a record naming some
    // other file fails here.
    if (item.deletionDate.empty() || withoutTrailingSlashes(item.info) != info) return false;
    auto read = readBounded(info, 64 * 1024, false);
    if (!read.ok()) return false;
    return dateIn(read.bytes) == item.deletionDate;
}

std::optional<std::string> FreedesktopTrash::folderFor(const std::string& path, std::string* why) const {
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) {
        *why = failed("Couldn't read", path, errno);
        return std::nullopt;
    }
    // The home Trash is tried first and made if missing, but it is used only when the item lies on
    // the same device, since the move is a plain rename.
    if (makeFolders(setup_.homeTrash).ok() && deviceOf(setup_.homeTrash) == item.st_dev) return setup_.homeTrash;
    // The search starts at the parent, because the item may itself be a link and its real path
    // could lie on another file system.
    auto top = setup_.topOf(parentFolder(path));
    if (!top) {
        *why = "Couldn't find the top of the file system holding " + path;
        return std::nullopt;
    }
    std::string folder = joinPath(*top, ".Trash-" + std::to_string(setup_.uid));
    if (!ownFolder(folder, setup_.uid, why)) return std::nullopt;
    // Renaming never crosses file systems; a Trash elsewhere would need a copy, which is never made.
    if (deviceOf(folder) != item.st_dev) {
        *why = "refused to move " + path + " to the Trash: its Trash " + folder + " is on another file system";
        return std::nullopt;
    }
    return folder;
}

Outcome FreedesktopTrash::moveToTrash(const std::string& given, TrashedItem* placed) {
    std::string path = withoutTrailingSlashes(given);
    if (!plainAbsolute(path)) return Outcome::failure("refused to move " + given + " to the Trash: not a plain path");
    if (inTrashFolder(path, setup_.homeTrash))
        return Outcome::failure("refused to move " + path + " to the Trash: it is in a Trash folder already");
    std::string why;
    auto folder = folderFor(path, &why);
    if (!folder) return Outcome::failure(why);
    std::string files = joinPath(*folder, "files");
    std::string info = joinPath(*folder, "info");
    if (!ownFolder(files, setup_.uid, &why) || !ownFolder(info, setup_.uid, &why)) return Outcome::failure(why);

    struct stat item {};
    // Taken before the move: a rename within one file system keeps device and inode, so these
    // values still identify the item in the Trash.
    if (::lstat(path.c_str(), &item) != 0) return Outcome::failure(failed("Couldn't read", path, errno));
    // The home Trash keeps the whole path; another file system's Trash keeps it from its top down,
    // so that the disk still reads right when mounted elsewhere.
    std::string recorded = path;
    // For /media/d/a/b.txt and the Trash /media/d/.Trash-1000 the recorded path is "a/b.txt".
    if (*folder != setup_.homeTrash) {
        std::string top = parentFolder(*folder);
        if (top != "/" && path.starts_with(top + "/")) recorded = path.substr(top.size() + 1);
    }
    // Read once, because the info file and the returned record must carry the same date for
    // infoAsWritten to accept them later.
    const std::time_t deleted = setup_.clock();
    std::string text = infoText(recorded, deleted);
    std::string base = lastComponent(path);
    for (int n = 1; n <= 10000; ++n) {
        std::string name = candidateName(base, n);
        std::string target = joinPath(files, name);
        std::string infoFile = joinPath(info, name + ".trashinfo");
        struct stat st {};
        // A name is free only when both folders lack it. An item lying in files without its info
        // file blocks the name as well.
        if (::lstat(target.c_str(), &st) == 0) continue;
        // The info file is made first and exclusively: it claims the name against other programs.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Outcome::failure(failed("Couldn't write", infoFile, errno));
        }
        auto written = writeAll(fd, text);
        // The info file is flushed before the item is touched, so an item is not moved when its
        // original path could not be stored.
        if (written.ok() && ::fsync(fd) != 0) written = Outcome::failure(failed("Couldn't write", infoFile, errno));
        ::close(fd);
        if (!written.ok()) {
            (void)removeFile(infoFile);
            return written;
        }
        if (setup_.claimed) setup_.claimed(infoFile);
        // RENAME_NOREPLACE closes the gap since the lstat above: a target that has appeared
        // meanwhile gives EEXIST instead of being overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            // Saved first, since removing the info file may change errno.
            int error = errno;
            (void)removeFile(infoFile);
            // The claim has been withdrawn, so the next number can be tried.
            if (error == EEXIST) continue;
            if (error == EXDEV)
                return Outcome::failure("refused to move " + path + " to the Trash: " + *folder +
                                        " is on another file system, and nothing is copied");
            return Outcome::failure("Couldn't move " + path + " to the Trash: " + std::strerror(error));
        }
        if (placed) {
            *placed = TrashedItem{target, infoFile, static_cast<std::uint64_t>(item.st_dev),
                                  static_cast<std::uint64_t>(item.st_ino), dateText(deleted)};
            // Read where it now lies: what the checks before emptying compare with.
            if (auto there = items::identify(target);
                there && there->device == placed->device && there->inode == placed->inode)
                placed->birth = there->birth;
        }
        return Outcome::success();
    }
    return Outcome::failure("Couldn't find a free name for " + path + " in the Trash");
}

// Answers waiting when the Trash cannot be reached, gone when the item's name is missing, and same
// only when device, inode, any recorded birth and the info file all agree. Whatever else lies
// there is other, and empty leaves it alone.
Trash::Presence FreedesktopTrash::look(const TrashedItem& item) {
    bool there = false;
    auto place = mountedPlace(item.path, &there);
    struct stat st {};
    if (!place) {
        // Never one of this user's Trash folders: never emptied, forgotten once it is gone.
        if (::lstat(item.path.c_str(), &st) != 0 && errno == ENOENT) return Presence::gone;
        return Presence::other;
    }
    if (!there) return Presence::waiting;
    // Its folders were reached without links, so the item is looked at where it lies.
    if (::lstat(item.path.c_str(), &st) != 0) return errno == ENOENT ? Presence::gone : Presence::other;
    // A zero means that no identity was recorded, as placedFrom leaves it for an item it did not
    // find, so such a record can never be same.
    if (item.device == 0 || item.inode == 0 || static_cast<std::uint64_t>(st.st_dev) != item.device ||
        static_cast<std::uint64_t>(st.st_ino) != item.inode)
        return Presence::other;
    if (item.birth.from != items::Birth::From::none) {
        auto now = items::identify(item.path);
        // The kind is copied from the present item because the record holds none; it therefore
        // cannot cause a difference.
        if (!now || !items::sameItem(items::Identity{item.device, item.inode, now->kind, item.birth}, *now))
            return Presence::other;
    }
    // An inode is handed out again once freed: the person's own new item of the same name can
    // have it, but not the ".trashinfo" this system wrote.
    return infoAsWritten(*place, item) ? Presence::same : Presence::other;
}

Outcome FreedesktopTrash::empty(const TrashedItem& item) {
    if (look(item) != Presence::same)
        return Outcome::failure("refused to empty " + item.path + ": it is not the item Tolvar put in the Trash");
    if (auto theirs = items::othersEntry(item.path, setup_.uid))
        return Outcome::failure("refused to empty " + item.path + ": " + *theirs + " belongs to another user");
    // Emptied whole or not at all: what would stop it half-way (a mount inside, an immutable
    // file, a tree deeper than the walk goes) keeps the item as it is.
    if (auto look = folders::checkRemoval(item.path, setup_.userHome); !look.ok()) return look.outcome;
    // The recorded identity is passed on so that an item exchanged since the look above is refused
    // rather than removed.
    auto removed = folders::removeItem(item.path, setup_.userHome,
                                       folders::Identity{item.device, item.inode, items::Kind::other, item.birth});
    if (!removed.ok()) return removed.outcome;
    // The info file goes last: if the removal fails, the original path is still on record. If only
    // this step fails, look answers gone and forget can finish the work.
    return removeFile(item.info);
}

Outcome FreedesktopTrash::forget(const TrashedItem& item) {
    bool there = false;
    auto place = mountedPlace(item.path, &there);
    // The place is asked for as well because look also answers gone for a missing path outside
    // this user's Trash folders, whose info file must not be touched.
    if (!place || !there || look(item) != Presence::gone)
        return Outcome::failure("kept the Trash information of " + item.path + ": its item is not known to be gone");
    // Another program may have reused the name once the item was gone, so the date is compared
    // before the info file is deleted.
    if (!infoAsWritten(*place, item)) return Outcome::failure("kept " + item.info + ": it is not the one Tolvar wrote");
    return removeFile(item.info);
}

// Finds the records of items trashed from one path at or after since, in the byte order of their
// info file names. An empty result also covers a path that is not plain, a missing parent folder
// and a Trash that does not exist.
std::vector<TrashedItem> FreedesktopTrash::placedFrom(const std::string& given, std::time_t since) {
    std::vector<TrashedItem> found;
    const std::string path = withoutTrailingSlashes(given);
    if (!plainAbsolute(path)) return found;
    // The Trash that would have taken it, found from the folder it lay in (the item may be gone);
    // none is made here.
    const std::string above = parentFolder(path);
    auto device = deviceOf(above);
    if (!device) return found;
    std::string folder = setup_.homeTrash;
    std::string recorded = path;
    // Makes the same choice as folderFor. A home Trash that does not exist has no device, so the
    // search then turns to the one at the top of the file system.
    if (deviceOf(setup_.homeTrash) != device) {
        auto top = setup_.topOf(above);
        if (!top) return found;
        folder = joinPath(*top, ".Trash-" + std::to_string(setup_.uid));
        if (*top != "/" && path.starts_with(*top + "/")) recorded = path.substr(top->size() + 1);
    }
    const std::string files = joinPath(folder, "files");
    const std::string info = joinPath(folder, "info");
    for (const std::string& f : {folder, files, info}) {
        auto it = items::identify(f);
        if (!it || it->kind != items::Kind::folder) return found;
    }
    // Encoded just as infoText writes it, so that whole lines can be compared without decoding.
    const std::string wanted = "Path=" + percentEncoded(recorded);
    const std::string from = dateText(since);
    // The Trash names it after its last component, with ".N" before an extension when taken.
    const std::string base = lastComponent(path);
    const std::size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    constexpr std::string_view ending = ".trashinfo";
    for (const auto& e : folders::list(info)) {
        // The stem is only a first sieve: for "notes.txt" it lets "notes.2.txt.trashinfo" through,
        // but also "notes-old.txt.trashinfo", which the Path line then rules out.
        if (e.link || e.directory || !e.name.ends_with(ending) || !e.name.starts_with(stem)) continue;
        const std::string infoFile = joinPath(info, e.name);
        auto owner = fileInfo(infoFile, false);
        if (!owner || owner->kind != FileInfo::Kind::regular || owner->owner != setup_.uid) continue;
        auto read = readBounded(infoFile, 64 * 1024, false);
        if (!read.ok()) continue;
        auto date = dateIn(read.bytes);
        bool named = false;
        for (std::size_t start = 0; start < read.bytes.size();) {
            std::size_t end = read.bytes.find('\n', start);
            if (end == std::string::npos) end = read.bytes.size();
            // The whole line must be equal, so a longer path with the same beginning does not
            // match.
            if (std::string_view(read.bytes).substr(start, end - start) == wanted) named = true;
            start = end + 1;
        }
        if (!named || !date || *date < from) continue;
        // Dropping the ending gives the item's name in files: "notes.2.txt.trashinfo" belongs to
        // "notes.2.txt". The identity stays zero when the item is gone, yet the record is still
        // returned, so that forget can clear its info file.
        TrashedItem item{joinPath(files, e.name.substr(0, e.name.size() - ending.size())), infoFile, 0, 0, *date};
        if (auto there = items::identify(item.path)) {
            item.device = there->device;
            item.inode = there->inode;
            item.birth = there->birth;
        }
        found.push_back(std::move(item));
    }
    return found;
}

}  // namespace tolvar
