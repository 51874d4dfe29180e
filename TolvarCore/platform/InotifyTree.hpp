#pragma once
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvar {

// Folder-level change events over a few trees, from inotify: every folder below a root is
// watched, at any depth, breadth first as far as the watch budget allows, so that a budget too
// small for a tree leaves out its deepest folders, never a shallow one. A folder made inside a
// watched one is watched at once and then read, so nothing made in it before its watch went in
// is missed. A watched folder that moves keeps being watched under its new path, or stops being
// watched when it leaves the trees.
class InotifyTree {
public:
    // Reports the folder in which something changed.
    using Changed = std::function<void(const std::string& folder)>;

    InotifyTree(std::vector<std::string> roots, std::size_t budget, std::vector<std::string> ignoring);
    ~InotifyTree();
    InotifyTree(const InotifyTree&) = delete;
    InotifyTree& operator=(const InotifyTree&) = delete;

    // Opens the (non-blocking) inotify descriptor and watches the trees; false when inotify cannot
    // be had. The descriptor stays owned by this object.
    bool open();
    int fd() const { return fd_; }
    std::size_t watchCount() const { return paths_.size(); }
    // True once a folder went unwatched because the budget (or the system's own limit) ran out.
    bool budgetSpent() const { return budgetSpent_; }
    // How many times the queue was lost (overflowed) and the watched folders read again.
    std::size_t queueLosses() const { return queueLosses_; }

    // Reads every pending event. When the queue was lost (overflow), what it held cannot be known:
    // the watched folders are read again and only those where something is newer than the last
    // time the queue was known complete are reported, so guesses never crowd out real changes.
    void drain(const Changed& changed);

private:
    void watchFrom(const std::string& folder, const Changed* changed);
    bool ignored(const std::string& folder) const;
    void moved(const std::string& from, const std::string& to, const Changed& changed);
    void unwatchBelow(const std::string& folder);
    void readAgain(std::time_t since, const Changed& changed);

    std::vector<std::string> roots_;
    std::size_t budget_;
    std::vector<std::string> ignoring_;
    int fd_ = -1;
    bool budgetSpent_ = false;
    std::size_t queueLosses_ = 0;
    std::time_t complete_ = 0;  // when the queue was last read to its end without a loss
    std::unordered_map<int, std::string> paths_;
};

}  // namespace tolvar
