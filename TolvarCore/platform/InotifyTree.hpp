#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvar {

// Folder-level change events over a few trees, from inotify: every folder down to `depth` levels
// below a root is watched, as far as the watch budget allows. A folder made inside a watched one
// is watched at once and then read, so nothing made in it before its watch went in is missed.
class InotifyTree {
public:
    // Reports the folder in which something changed.
    using Changed = std::function<void(const std::string& folder)>;

    InotifyTree(std::vector<std::string> roots, std::size_t depth, std::size_t budget, std::vector<std::string> ignoring);
    ~InotifyTree();
    InotifyTree(const InotifyTree&) = delete;
    InotifyTree& operator=(const InotifyTree&) = delete;

    // Opens the (non-blocking) inotify descriptor and watches the trees; false when inotify cannot
    // be had. The descriptor stays owned by this object.
    bool open();
    int fd() const { return fd_; }
    std::size_t watchCount() const { return paths_.size(); }

    // Reads every pending event. A lost queue (overflow) reports every watched folder changed.
    void drain(const Changed& changed);

private:
    void watchTree(const std::string& folder, std::size_t level, const Changed* changed);
    bool ignored(const std::string& folder) const;

    std::vector<std::string> roots_;
    std::size_t depth_;
    std::size_t budget_;
    std::vector<std::string> ignoring_;
    int fd_ = -1;
    struct Watched {
        std::string path;
        std::size_t level;
    };
    std::unordered_map<int, Watched> paths_;
};

}  // namespace tolvar
