#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvar::test {

// Forks, runs `prepare` in the child (false, with errno set, when it failed), then executes
// `argv[0]` by its full path with `envp` (the environment as it then is when null). Returns once
// the child has become the program. A child that could not become it is reaped and the call
// throws, naming the program and why, so the test ends at once rather than waiting on a child
// that never ran.
pid_t startProgram(const std::vector<std::string>& argv, const std::function<bool()>& prepare,
                   char* const* envp = nullptr);

// A real child program started by a test, with extra environment and its output in files.
// Whatever is still running when the object goes is killed and reaped; nothing else is signalled.
class ChildProcess {
public:
    // An `env` value that removes the variable instead of setting it.
    static inline const std::string unset{"\0", 1};
    // Throws when the program cannot be started (see startProgram).
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                 const std::string& stdoutPath = "/dev/null", const std::string& stderrPath = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // The exit status (or 128 + signal) once the child ended within the wait (exactly `seconds`:
    // "still running after a while" is asked too); nothing otherwise.
    std::optional<int> waitExit(double seconds);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// How long any wait for something a test set going may last. Reached at once on an idle machine,
// it only ends a test that would never pass; a loaded or slow one makes the test slower, not fail.
inline constexpr double patience = 180;

// Polls the condition every 20 ms until it holds or the wait runs out. `seconds` is what it takes
// on an idle machine; the wait lasts at least `patience`. Only for what is to happen: that
// something does not happen within a time is not a wait.
bool waitFor(const std::function<bool()>& condition, double seconds);
// The same while keeping the dashboard flag of the helper's home fresh, so that the helper
// ticks every 2 s instead of 10 s.
bool waitWatching(const std::string& home, const std::function<bool()>& condition, double seconds);

// What this process has read so far through read() and its kin, in bytes ("rchar" of
// /proc/self/io): how much a call read shows whether it read a whole file, however busy the
// machine is.
std::uint64_t bytesReadSoFar();

// The nice value of a process, from /proc; -100 when it cannot be read.
int niceOf(pid_t pid);

// The text of a file, empty when it cannot be read.
std::string slurp(const std::string& path);

}  // namespace tolvar::test
