#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tolvar {

// One helper per home folder: an exclusive file lock on "helper.lock", kept for the life of the
// process. The file holds the holder's process id and a line break; it is never deleted.
class HelperLock {
public:
    ~HelperLock();
    HelperLock(const HelperLock&) = delete;
    HelperLock& operator=(const HelperLock&) = delete;

    const std::string& path() const { return file_; }
    int fd() const { return fd_; }

    // "helper.lock" under the home folder.
    static std::string file(const std::string& home);
    // What came of a try: the lock, another process holding it, or what failed and where.
    struct Attempt {
        std::unique_ptr<HelperLock> lock;
        bool heldElsewhere = false;
        std::string why;  // when neither: what could not be made, opened or locked, and where
    };
    // Takes the lock, retrying every 200 ms until `wait` seconds have passed (0: one try) while
    // another process holds it. Any other failure (the folder cannot be made, the file cannot be
    // opened or locked) ends the try at once with its reason. Releasing is destroying the lock.
    static Attempt attempt(const std::string& home, double wait);
    // The lock of `attempt`, or none however it failed.
    static std::unique_ptr<HelperLock> acquire(const std::string& home, double wait);
    // Takes the lock for the rest of the process; true at once when this process already has it.
    static bool take(const std::string& home, double wait);
    // Whether a process holds the lock now. Asked without waiting and without making anything: a
    // missing lock file is no helper. (A shared lock is taken for the look and let go at once; a
    // helper starting in that moment tries again within its wait.)
    static bool isHeld(const std::string& home);
    // The process id the lock file names, when that process still exists.
    static std::optional<pid_t> holder(const std::string& home);

private:
    HelperLock(std::string file, int fd) : file_(std::move(file)), fd_(fd) {}
    std::string file_;
    int fd_ = -1;
};

}  // namespace tolvar
