#include "platform/InotifyTree.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_set>

#include "platform/DirectoryWalker.hpp"

namespace tolvar {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

std::string joined(const std::string& folder, std::string_view name) {
    return (folder == "/" ? folder : folder + "/") + std::string(name);
}

bool isFolder(int fd, const DirectoryWalker::Entry& entry) {
    if (entry.kind == DirectoryWalker::Kind::unknown) {
        auto status = entryStatus(fd, std::string(entry.name).c_str());
        return status && status->type == EntryStatus::Type::folder;
    }
    return entry.kind == DirectoryWalker::Kind::folder;
}

}  // namespace

InotifyTree::InotifyTree(std::vector<std::string> roots, std::size_t budget, std::vector<std::string> ignoring)
    : roots_(std::move(roots)), budget_(budget), ignoring_(std::move(ignoring)) {}

InotifyTree::~InotifyTree() {
    if (fd_ >= 0) ::close(fd_);
}

bool InotifyTree::open() {
    if (fd_ >= 0) return true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    complete_ = std::time(nullptr);
    for (const auto& root : roots_) watchFrom(root, nullptr);
    return true;
}

bool InotifyTree::ignored(const std::string& folder) const {
    for (const auto& i : ignoring_)
        if (isOrBelow(folder, i)) return true;
    return false;
}

// Watches the folder and everything below it, level by level. Each folder is read after its
// watch went in: with `changed`, anything already inside counts as a change of the folder (it
// was made before the watch could see it). Only as many folders wait as the budget can still
// take: on a large tree the rest would be let go only at the end, their paths scattered among
// the kept ones where the freed memory could not go back to the system.
void InotifyTree::watchFrom(const std::string& folder, const Changed* changed) {
    std::deque<std::string> waiting{folder};
    DirectoryWalker walker;
    while (!waiting.empty()) {
        const std::string next = std::move(waiting.front());
        waiting.pop_front();
        if (ignored(next)) continue;
        if (paths_.size() >= budget_) {
            budgetSpent_ = true;
            return;
        }
        int wd = ::inotify_add_watch(fd_, next.c_str(), kMask);
        if (wd < 0) {
            // The system's own limit on watches counts as the end of the budget.
            if (errno == ENOSPC) {
                budgetSpent_ = true;
                return;
            }
            continue;
        }
        paths_[wd] = next;
        bool any = false;
        walker.list(next, [&](int fd, const DirectoryWalker::Entry& entry) {
            any = true;
            if (!isFolder(fd, entry)) return;
            std::string child = joined(next, entry.name);
            if (ignored(child)) return;
            if (paths_.size() + waiting.size() >= budget_) {
                budgetSpent_ = true;
                return;
            }
            waiting.push_back(std::move(child));
        });
        if (changed != nullptr && any) (*changed)(next);
    }
}

// A watched folder moved within the trees: it and the folders below it keep their watches under
// the new path (unless that lies in an ignored folder).
void InotifyTree::moved(const std::string& from, const std::string& to, const Changed& changed) {
    if (ignored(to)) {
        unwatchBelow(from);
        return;
    }
    bool known = false;
    for (auto& [wd, path] : paths_)
        if (isOrBelow(path, from)) {
            path = to + path.substr(from.size());
            known = true;
        }
    // Not watched before (the budget ran out): watch it now if the budget has room again.
    if (!known) watchFrom(to, &changed);
}

void InotifyTree::unwatchBelow(const std::string& folder) {
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (isOrBelow(it->second, folder)) {
            ::inotify_rm_watch(fd_, it->first);
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
}

// After a lost queue: reports each watched folder where the folder itself (an entry made, removed
// or renamed) or an entry in it (written) was modified at or after `since` (a second earlier, for
// the whole-second stamps), drops the watches of folders that are gone and watches the folders
// made meanwhile.
void InotifyTree::readAgain(std::time_t since, const Changed& changed) {
    const std::int64_t from = static_cast<std::int64_t>(since) - 1;
    auto recent = [&](const EntryStatus& s) { return s.modified >= from; };
    std::vector<std::pair<int, std::string>> watched(paths_.begin(), paths_.end());
    std::unordered_set<std::string> known;
    for (const auto& [wd, path] : watched) known.insert(path);
    DirectoryWalker walker;
    for (const auto& entryOfWatched : watched) {
        const int wd = entryOfWatched.first;
        const std::string& path = entryOfWatched.second;  // a named reference: lambdas below capture it
        auto self = entryStatus(AT_FDCWD, path.c_str());
        std::vector<std::string> unwatched;
        bool changedHere = self && recent(*self);
        bool listed = self && self->type == EntryStatus::Type::folder &&
                      walker.list(path, [&](int fd, const DirectoryWalker::Entry& entry) {
                          std::string name(entry.name);
                          auto status = entryStatus(fd, name.c_str());
                          if (!status) return;
                          if (recent(*status)) changedHere = true;
                          std::string full = joined(path, name);
                          if (status->type == EntryStatus::Type::folder && !known.count(full))
                              unwatched.push_back(full);
                      });
        if (!listed) {
            ::inotify_rm_watch(fd_, wd);
            paths_.erase(wd);
            continue;
        }
        if (changedHere) changed(path);
        for (const auto& folder : unwatched) watchFrom(folder, &changed);
    }
}

void InotifyTree::drain(const Changed& changed) {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[65536];
    bool lost = false;
    const std::time_t began = std::time(nullptr);
    std::map<std::uint32_t, std::string> leaving;  // folders moved away, by cookie, not yet arrived
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t offset = 0; offset < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            auto it = paths_.find(event->wd);
            if (it == paths_.end()) continue;
            if (event->mask & IN_IGNORED) {
                paths_.erase(it);
                continue;
            }
            const std::string folder = it->second;
            changed(folder);
            if (!(event->mask & IN_ISDIR) || event->len == 0) continue;
            const std::string path = joined(folder, event->name);
            if (event->mask & IN_MOVED_FROM) {
                leaving[event->cookie] = path;
            } else if ((event->mask & IN_MOVED_TO) && leaving.count(event->cookie)) {
                moved(leaving[event->cookie], path, changed);
                leaving.erase(event->cookie);
            } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                watchFrom(path, &changed);
            }
        }
    }
    // Moved away with no arrival inside the trees: gone from them, so no longer watched.
    for (const auto& [cookie, path] : leaving) unwatchBelow(path);
    if (lost) {
        ++queueLosses_;
        readAgain(complete_, changed);
    }
    complete_ = began;
}

}  // namespace tolvar
