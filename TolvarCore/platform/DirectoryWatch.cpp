#include "platform/DirectoryWatch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tolvar {

int DirectoryWatch::open(const std::string& folder) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    // A file renamed in, or closed after writing: never one still being written. The folder's own
    // mode or owner changing may make it unfit (or fit again) at once.
    constexpr std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_UNMOUNT | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

DirectoryWatch::Events DirectoryWatch::read(int fd) {
    Events events;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) events.folderGone = true;
            if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_Q_OVERFLOW)) events.files = true;
            // An event without a name is about the folder itself; a file's own changes are not.
            if ((event.mask & IN_ATTRIB) && event.len == 0) events.folderChanged = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return events;
}

}  // namespace tolvar
