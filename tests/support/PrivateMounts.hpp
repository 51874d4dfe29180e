#pragma once
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tolvar::test {

// Moves the test process into a mount namespace of its own (once), with every mount private, so
// that what a test mounts is seen by nobody else and goes with the process. Nothing when that
// worked, else why not (not root, threads already running, no namespaces).
inline std::optional<std::string> privateMountsWhyNot() {
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return std::string("mounting needs root");
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no private mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts could not be made private: ") + std::strerror(errno);
        return std::nullopt;
    }();
    return why;
}

// A small tmpfs mounted at a folder for the length of a test, in the private mount namespace;
// always undone (lazily). Declare it after the temp folders it lies in.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& onto) : onto_(onto) {
        why_ = privateMountsWhyNot();
        if (why_) return;
        if (::mount("tolvar-test", onto.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
            why_ = "tmpfs could not be mounted: " + std::string(std::strerror(errno));
    }
    ~TmpfsMount() {
        if (!why_) ::umount2(onto_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return !why_; }
    // Why it is not mounted; empty when it is.
    std::string whyNot() const { return why_.value_or(""); }

private:
    std::string onto_;
    std::optional<std::string> why_;
};

// A user id that owns nothing of the test's: files chowned to it are "another user's".
constexpr uid_t otherUser = 54399;

// Gives a path (the entry itself, not what a link leads to) to `otherUser`; false when the test
// cannot (not root).
inline bool giveToOtherUser(const std::string& path) {
    return ::geteuid() == 0 && ::lchown(path.c_str(), otherUser, otherUser) == 0;
}

}  // namespace tolvar::test
