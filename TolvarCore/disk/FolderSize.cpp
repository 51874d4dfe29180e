/*
 * Measures the space that files and folder trees take, and words what removing them gained.
 * FolderSize::measure sends a folder through Walk, which adds up allocated bytes and the private
 * bytes not shared with other copies; measureEach does this for many paths in parallel. Entries
 * whose status can't be read are skipped, so a total can come out low. The remaining functions
 * work from the volume's free space, because the size of deleted files can overstate the gain.
 */
#include "disk/FolderSize.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/DirectoryWalker.hpp"
#include "platform/FileSystem.hpp"
#include "platform/dispatch/UtilityPool.hpp"

namespace tolvar {

namespace {

// An inode number is unique just within its device, so both are needed to recognise a file.
struct FileKey {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const { return std::hash<std::uint64_t>()(k.inode * 31 + k.device); }
};

// One measuring: the folders still to read (taken newest first, so the list stays as short as
// the tree is deep times its width), one read buffer for the whole tree, and the hard-linked
// files already counted.
class Walk {
public:
    // `ignoring` is kept by reference and must outlive the walk.
    Walk(std::string start, const std::set<std::string>& ignoring, bool privateSizes)
        : ignoring_(ignoring), privateSizes_(privateSizes) {
        pending_.push_back(std::move(start));
    }

    FolderSize run() {
        DirectoryWalker walker;
        while (!pending_.empty()) {
            // Moved out before the pop because count pushes subfolders onto the same list while
            // this folder is being read.
            std::string folder = std::move(pending_.back());
            pending_.pop_back();
            walker.list(folder, [&](int fd, const DirectoryWalker::Entry& entry) { count(fd, folder, entry); });
        }
        return total_;
    }

private:
    void count(int fd, const std::string& folder, const DirectoryWalker::Entry& entry) {
        if (entry.kind == DirectoryWalker::Kind::other) return;
        // Matches bare names at any depth below the start, and an ignored folder is left out with
        // everything in it. The start path itself isn't tested.
        if (!ignoring_.empty() && ignoring_.count(std::string(entry.name)) > 0) return;
        std::string name(entry.name);
        std::optional<EntryStatus> status;
        bool isFolder = entry.kind == DirectoryWalker::Kind::folder;
        // Some file systems don't give the type in the listing, so it is looked up here; the
        // status is reused below to save a second call.
        if (entry.kind == DirectoryWalker::Kind::unknown) {
            status = entryStatus(fd, name.c_str());
            if (!status) return;
            isFolder = status->type == EntryStatus::Type::folder;
            if (status->type == EntryStatus::Type::other) return;
        }
        if (isFolder) {
            // The root case avoids a path beginning with two slashes.
            pending_.push_back(folder == "/" ? "/" + name : folder + "/" + name);
            return;
        }
        if (!status) status = entryStatus(fd, name.c_str());
        if (!status || status->type == EntryStatus::Type::other || status->type == EntryStatus::Type::folder) return;
        if (status->links >= 2) {
            // A hard-linked file counts once however many of its names turn up, and adds nothing
            // to privateBytes, since deleting one name frees no blocks while another remains. Two
            // names of a 10 MB file add 10 MB allocated and 0 private.
            if (seenLinks_.insert(FileKey{status->device, status->inode}).second) total_.allocated += status->allocated;
            return;
        }
        total_.allocated += status->allocated;
        std::optional<std::int64_t> own;
        if (privateSizes_ && status->type == EntryStatus::Type::file) own = privateSizeAt(fd, name.c_str());
        // Without a private size, the whole allocation counts as private.
        total_.privateBytes += own.value_or(status->allocated);
    }

    const std::set<std::string>& ignoring_;
    const bool privateSizes_;
    std::vector<std::string> pending_;
    FolderSize total_;
    std::unordered_set<FileKey, FileKeyHash> seenLinks_;
};

}  // namespace

// A path whose status can't be read measures as zero, the same as an empty result. A single file
// is handled here without a walk, under the same hard link rule.
FolderSize FolderSize::measure(const std::string& path, const std::set<std::string>& ignoring) {
    auto status = entryStatus(AT_FDCWD, path.c_str());
    if (!status) return {};
    if (status->type != EntryStatus::Type::folder) {
        FolderSize size{status->allocated, 0};
        if (status->links < 2) size.privateBytes = privateSize(path).value_or(status->allocated);
        return size;
    }
    // Private sizes are looked up per file just where the volume can share extents, which spares a
    // call for each file elsewhere.
    return Walk(path, ignoring, DirectoryWalker::sharesExtents(path)).run();
}

std::vector<FolderSize> measureEach(const std::vector<std::string>& paths, UtilityPool* pool) {
    std::vector<FolderSize> sizes(paths.size());
    std::mutex lock;
    UtilityPool& workers = pool != nullptr ? *pool : UtilityPool::shared();
    workers.concurrentPerform(paths.size(), [&](std::size_t i) {
        // Measured outside the lock so the workers run side by side; the lock covers the store
        // alone. Index i keeps the results in the order of `paths`, whichever finishes first.
        auto size = FolderSize::measure(paths[i]);
        std::lock_guard guard(lock);
        sizes[i] = size;
    });
    return sizes;
}

std::optional<double> realFreeGB(const std::string& path) {
    auto bytes = FileSystem::availableBytes(path);
    if (!bytes) return std::nullopt;
    return static_cast<double>(*bytes) / 1073741824.0;
}

// Blocks the calling thread for `settle` before reading the free space of "/" again. Other writes
// in that time can hide the gain, so a drop is reported as 0.
std::optional<double> measuredRise(std::optional<double> since, double settle) {
    if (!since) return std::nullopt;
    FileSystem::sleepFor(settle);
    auto now = realFreeGB("/");
    if (!now) return std::nullopt;
    return std::max(0.0, *now - *since);
}

std::string freedWords(double took, std::optional<double> rose) {
    char text[200];
    // The short form is used when the rise is unknown, reaches 80% of the files' size or misses it
    // by under 0.5 GB. For 10 GB taken, a rise of 8.5 reads "8.5 GB freed", while 3 gets the
    // longer explanation.
    if (!rose || *rose >= 0.8 * took || took - *rose < 0.5) {
        std::snprintf(text, sizeof text, "%.1f GB freed", rose.value_or(took));
    } else {
        std::snprintf(text, sizeof text,
                      "free space rose %.1f GB (the files took %.1f GB, but most of it was shared with other copies)",
                      *rose, took);
    }
    return text;
}

}  // namespace tolvar
