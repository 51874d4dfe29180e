#pragma once
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tolvar {

using EnvironmentMap = std::map<std::string, std::string>;

// Starts one outside program and waits for it within a time limit, on the calling thread only.
//
// The program is started with posix_spawn by its exact path (never searched for), from an argument
// vector (never a shell line). Its standard output is a pipe read here; standard error is the null
// device; standard input is the null device or the caller's. The child gets no other descriptor
// (everything from 3 up is closed in it), an empty signal mask and every signal at its default
// action, so a parent that blocks or ignores SIGTERM does not make the child immune to it.
//
// One poll loop with a deadline watches the pipe and a pidfd of the child. When the child exits,
// what it left in the pipe is read and the reading ends: a descendant that still holds the pipe
// open never keeps the call alive. At the deadline (or when the output grows past its cap) the
// child gets SIGTERM and, when it has not ended `killAfter` seconds later, SIGKILL. The child is
// always reaped before the call returns; no thread is started.
class ProcessRunner {
public:
    enum class Input { nullDevice, inherited };

    struct Request {
        std::string program;                          // a full path (anything else is not started)
        // When 0 or more: an open descriptor of the program's file, which is run instead of what
        // `program` names now (a file replaced since it was opened still runs as it was).
        // `program` stays the child's argv[0]; the child keeps a copy of it as descriptor 3.
        int programFd = -1;
        std::vector<std::string> arguments;           // after the program itself
        const EnvironmentMap* environment = nullptr;  // exactly these variables; null: the process's own
        Input input = Input::nullDevice;
        int inputFd = -1;                           // when 0 or more: standard input (the caller closes it)
        double timeout = 0;                         // seconds; 0 or less (or not a number) ends it at once
        double killAfter = 2.0;                     // seconds from SIGTERM to SIGKILL
        size_t maxOutputBytes = size_t(256) << 20;  // output past this ends the program
        bool errorsToOutput = false;                // standard error into the output pipe, not the null device
    };

    enum class End {
        notStarted,      // no pipe, the spawn failed, the child could not be watched, or a text held a NUL
        exited,          // `status` is the exit code
        signalled,       // `status` is the signal (0 when the status was lost to another reaper)
        timedOut,        // ended at the deadline; `output` is what had been read by then
        outputTooLarge,  // ended because the output passed its cap; `output` is cut at the cap
    };

    struct Outcome {
        End end = End::notStarted;
        std::string output;
        int status = 0;
        pid_t pid = 0;
    };

    static Outcome run(const Request& request);

    // A descriptor of this process's own executable file, opened now (read-only, close-on-exec,
    // above 3): kept, it runs the same program later even after a new file replaced it at its
    // path. -1 when it cannot be opened.
    static int openOwnExecutable();
    // The path this process was started from, as the system names it now ("… (deleted)" once a new
    // file replaced it); empty when it cannot be read.
    static std::string ownExecutablePath();

    // The process's environment as a map (a variable listed twice keeps its first value).
    static EnvironmentMap currentEnvironment();
};

}  // namespace tolvar
