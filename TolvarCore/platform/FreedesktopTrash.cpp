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
        if (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0) {
            *why = failed("Couldn't make the Trash folder", path, errno);
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            *why = failed("Couldn't read", path, errno);
            return false;
        }
    }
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
    if (dot == std::string::npos || dot == 0) return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

}  // namespace

FreedesktopTrash::FreedesktopTrash()
    : FreedesktopTrash(Setup{homeTrashFolder(), userHome(), ::getuid(), mountTop, [] { return std::time(nullptr); }}) {}

FreedesktopTrash::FreedesktopTrash(Setup setup) : setup_(std::move(setup)) {
    setup_.homeTrash = withoutTrailingSlashes(setup_.homeTrash);
    if (!setup_.topOf) setup_.topOf = mountTop;
    if (!setup_.clock) setup_.clock = [] { return std::time(nullptr); };
}

std::string FreedesktopTrash::homeTrashFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return joinPath(withoutTrailingSlashes(data), "Trash");
    return joinPath(userHome(), ".local/share/Trash");
}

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
    if (!home.empty() && path.size() > home.size() + 1 && path.starts_with(home) && path[home.size()] == '/')
        return true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        constexpr std::string_view prefix = ".Trash-";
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

std::string FreedesktopTrash::infoText(std::string_view originalPath, std::time_t deleted) {
    struct tm local {};
    char date[32] = "1970-01-01T00:00:00";
    if (::localtime_r(&deleted, &local)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncoded(originalPath) + "\nDeletionDate=" + date + "\n";
}

std::optional<std::string> FreedesktopTrash::folderFor(const std::string& path, std::string* why) const {
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) {
        *why = failed("Couldn't read", path, errno);
        return std::nullopt;
    }
    if (makeFolders(setup_.homeTrash).ok() && deviceOf(setup_.homeTrash) == item.st_dev) return setup_.homeTrash;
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
    if (::lstat(path.c_str(), &item) != 0) return Outcome::failure(failed("Couldn't read", path, errno));
    // The home Trash keeps the whole path; another file system's Trash keeps it from its top down,
    // so that the disk still reads right when mounted elsewhere.
    std::string recorded = path;
    if (*folder != setup_.homeTrash) {
        std::string top = parentFolder(*folder);
        if (top != "/" && path.starts_with(top + "/")) recorded = path.substr(top.size() + 1);
    }
    std::string text = infoText(recorded, setup_.clock());
    std::string base = lastComponent(path);
    for (int n = 1; n <= 10000; ++n) {
        std::string name = candidateName(base, n);
        std::string target = joinPath(files, name);
        std::string infoFile = joinPath(info, name + ".trashinfo");
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        // The info file is made first and exclusively: it claims the name against other programs.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Outcome::failure(failed("Couldn't write", infoFile, errno));
        }
        auto written = writeAll(fd, text);
        if (written.ok() && ::fsync(fd) != 0) written = Outcome::failure(failed("Couldn't write", infoFile, errno));
        ::close(fd);
        if (!written.ok()) {
            (void)removeFile(infoFile);
            return written;
        }
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            (void)removeFile(infoFile);
            if (error == EEXIST) continue;
            if (error == EXDEV)
                return Outcome::failure("refused to move " + path + " to the Trash: " + *folder +
                                        " is on another file system, and nothing is copied");
            return Outcome::failure("Couldn't move " + path + " to the Trash: " + std::strerror(error));
        }
        if (placed)
            *placed = TrashedItem{target, infoFile, static_cast<std::uint64_t>(item.st_dev),
                                  static_cast<std::uint64_t>(item.st_ino)};
        return Outcome::success();
    }
    return Outcome::failure("Couldn't find a free name for " + path + " in the Trash");
}

Outcome FreedesktopTrash::empty(const std::string& given) {
    std::string path = withoutTrailingSlashes(given);
    auto refuse = [&] { return Outcome::failure("refused to empty " + given + ": it doesn't lie in a Trash folder"); };
    if (!plainAbsolute(path)) return refuse();
    std::string name = lastComponent(path);
    std::string files = parentFolder(path);
    if (lastComponent(files) != "files") return refuse();
    std::string folder = parentFolder(files);
    std::string uid = std::to_string(setup_.uid);
    bool trash = folder == setup_.homeTrash || lastComponent(folder) == ".Trash-" + uid ||
                 (lastComponent(folder) == uid && lastComponent(parentFolder(folder)) == ".Trash");
    if (!trash) return refuse();
    auto removed = folders::removeItem(path, setup_.userHome);
    if (!removed.ok()) return removed.outcome;
    return removeFile(joinPath(joinPath(folder, "info"), name + ".trashinfo"));
}

}  // namespace tolvar
