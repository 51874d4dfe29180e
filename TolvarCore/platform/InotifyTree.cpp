#include "platform/InotifyTree.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DirectoryWalker.hpp"

namespace tolvar {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

}  // namespace

InotifyTree::InotifyTree(std::vector<std::string> roots, std::size_t depth, std::size_t budget,
                         std::vector<std::string> ignoring)
    : roots_(std::move(roots)), depth_(depth), budget_(budget), ignoring_(std::move(ignoring)) {}

InotifyTree::~InotifyTree() {
    if (fd_ >= 0) ::close(fd_);
}

bool InotifyTree::open() {
    if (fd_ >= 0) return true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    for (const auto& root : roots_) watchTree(root, 0, nullptr);
    return true;
}

bool InotifyTree::ignored(const std::string& folder) const {
    for (const auto& i : ignoring_)
        if (isOrBelow(folder, i)) return true;
    return false;
}

// Watches the folder, then reads it: with `changed`, anything already inside counts as a change
// of the folder (it was made before the watch could see it); sub-folders are watched the same way.
void InotifyTree::watchTree(const std::string& folder, std::size_t level, const Changed* changed) {
    if (level > depth_ || paths_.size() >= budget_ || ignored(folder)) return;
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd < 0) return;
    paths_[wd] = Watched{folder, level};
    std::vector<std::string> folders;
    bool any = false;
    DirectoryWalker walker;
    walker.list(folder, [&](int, const DirectoryWalker::Entry& entry) {
        any = true;
        if (entry.kind == DirectoryWalker::Kind::folder) folders.push_back(folder + "/" + std::string(entry.name));
    });
    if (changed != nullptr && any) (*changed)(folder);
    for (const auto& sub : folders) watchTree(sub, level + 1, changed);
}

void InotifyTree::drain(const Changed& changed) {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t offset = 0; offset < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every watched folder may have changed.
                for (const auto& [wd, watched] : paths_) changed(watched.path);
                continue;
            }
            auto it = paths_.find(event->wd);
            if (it == paths_.end()) continue;
            if (event->mask & IN_IGNORED) {
                paths_.erase(it);
                continue;
            }
            const Watched watched = it->second;
            changed(watched.path);
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0)
                watchTree(watched.path + "/" + event->name, watched.level + 1, &changed);
        }
    }
}

}  // namespace tolvar
