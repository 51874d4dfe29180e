#include "platform/ChangedSince.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tolvar {

namespace {

FileTime timeOf(const struct statx_timestamp& t) { return FileTime{t.tv_sec, t.tv_nsec}; }

struct Walk {
    FileTime since;
    std::size_t most;
    std::vector<std::string>* found;
    std::uint64_t device = 0;
    std::string failure;

    bool full() const { return found->size() >= most; }

    // Walks the open folder `fd` (taken over and closed here); `prefix` is its relative path.
    void folder(int fd, const std::string& prefix) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            failure =
                "couldn't read " + (prefix.empty() ? std::string(".") : prefix) + " (" + std::strerror(errno) + ")";
            ::close(fd);
            return;
        }
        errno = 0;
        while (!full() && failure.empty()) {
            struct dirent* e = ::readdir(dir);
            if (!e) {
                if (errno != 0)
                    failure = "couldn't read " + (prefix.empty() ? std::string(".") : prefix) + " (" +
                              std::strerror(errno) + ")";
                break;
            }
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            const std::string relative = prefix.empty() ? std::string(name) : prefix + "/" + name;
            struct statx st {};
            if (::statx(::dirfd(dir), name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                        STATX_TYPE | STATX_MTIME | STATX_CTIME, &st) != 0) {
                if (errno == ENOENT) {
                    found->push_back(relative);  // gone since it was listed: it changed
                    continue;
                }
                failure = "couldn't read " + relative + " (" + std::strerror(errno) + ")";
                break;
            }
            const bool otherMount =
                ::makedev(st.stx_dev_major, st.stx_dev_minor) != device ||
                (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT && st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
            // What another file system holds is never removed with the folder: not looked into.
            if (otherMount) continue;
            if (timeOf(st.stx_ctime) >= since || timeOf(st.stx_mtime) >= since) {
                found->push_back(relative);
                continue;
            }
            if (!S_ISDIR(st.stx_mode)) continue;
            int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                failure = "couldn't read " + relative + " (" + std::strerror(errno) + ")";
                break;
            }
            folder(child, relative);
        }
        ::closedir(dir);
    }
};

}  // namespace

FileTime fileClockNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return FileTime{now.tv_sec, now.tv_nsec};
}

FileTime fileClockNextTick() {
    // Every stamp given so far is at or before this reading; the coarse clock passes it within a
    // tick or two, and from then on every stamp given is at or after the coarse reading.
    const FileTime start = preciseClockNow();
    struct timespec step {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &step) != 0 || (step.tv_sec == 0 && step.tv_nsec == 0))
        step = {0, 1'000'000};
    step.tv_nsec /= 4;  // a quarter tick: the wait ends soon after the tick
    if (step.tv_sec == 0 && step.tv_nsec < 100'000) step.tv_nsec = 100'000;
    for (;;) {
        const FileTime now = fileClockNow();
        if (now > start) return now;
        ::nanosleep(&step, nullptr);
    }
}

FileTime fileTimeOf(double seconds) {
    // Rounded down by hand: the helper does not load the maths library.
    auto whole = static_cast<std::int64_t>(seconds);
    if (static_cast<double>(whole) > seconds) --whole;
    auto micros = static_cast<std::int64_t>((seconds - static_cast<double>(whole)) * 1e6);
    micros = std::clamp<std::int64_t>(micros, 0, 999'999);
    return FileTime{whole, micros * 1000};
}

FileTime preciseClockNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return FileTime{now.tv_sec, now.tv_nsec};
}

Outcome changedSince(const std::string& folder, FileTime since, std::size_t most, std::vector<std::string>* found) {
    std::vector<std::string> none;
    if (!found) found = &none;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Outcome::failure("couldn't read " + folder + " (" + std::strerror(errno) + ")");
    struct stat top {};
    if (::fstat(fd, &top) != 0) {
        int error = errno;
        ::close(fd);
        return Outcome::failure("couldn't read " + folder + " (" + std::strerror(error) + ")");
    }
    Walk walk{since, most == 0 ? 1 : most, found, static_cast<std::uint64_t>(top.st_dev), {}};
    walk.folder(fd, "");
    if (!walk.failure.empty()) return Outcome::failure(walk.failure);
    return Outcome::success();
}

}  // namespace tolvar
