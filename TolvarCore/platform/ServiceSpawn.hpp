#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessRunner.hpp"

namespace tolvar {

// An open descriptor that closes itself when released.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// Opens a file for writing only, in append mode, created 0600 when missing, close-on-exec;
// nothing when it cannot be opened. A link at the path is not followed.
std::optional<FileHandle> openForAppending(const std::string& path);

// How a child ended: its exit status, or the signal that ended it.
struct Termination {
    bool signalled = false;
    int status = 0;  // the exit code, or the signal number
    bool operator==(const Termination&) const = default;
};

// Starts long-lived programs (the user's services) and reaps them.
//
// The child runs in a session and process group of its own (so its whole group can be stopped
// and no terminal signal of the helper's reaches it), from an argument vector with a full
// program path, with exactly the environment given, an empty signal mask and every signal at
// its default action. Standard output and standard error both go to the given descriptor (the
// null device without one); standard input stays the caller's (the null device when the
// caller has none). Nothing else is inherited. The caller watches the pid (a pidfd) and reaps it.
namespace ServiceSpawn {

struct Request {
    std::string program;  // a full path
    std::vector<std::string> arguments;
    std::optional<std::string> directory;  // none: the caller's own working folder
    EnvironmentMap environment;
    int output = -1;  // a descriptor for standard output and standard error; -1: the null device
};

struct Result {
    pid_t pid = 0;      // > 0 once started
    std::string error;  // the system's description of why it could not start
};

Result start(const Request& request);

// The end of a child that has ended, reaping it; nothing while it still runs or when it is not
// this process's child (or was reaped already).
std::optional<Termination> reap(pid_t pid);

// The user's login shell from the user database when it is set and executable, else "/bin/sh";
// looked up once per process.
const std::string& loginShell();

}  // namespace ServiceSpawn
}  // namespace tolvar
