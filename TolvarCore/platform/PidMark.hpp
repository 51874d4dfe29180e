#pragma once
#include <sys/types.h>

#include <cstdint>

namespace tolvar {

// Where the kernel stands in handing out pids: enough to tell which pids can be new since an
// earlier mark without listing every process.
struct PidMark {
    pid_t last = 0;           // the pid handed out last, in this process's pid namespace
    std::uint64_t tasks = 0;  // tasks (threads included) alive on the machine
    std::uint64_t forks = 0;  // tasks ever started on the machine, read after `last`
    pid_t pidMax = 0;         // pids stay below it
    // Processor time all tasks have used (user, nice and system), in clock ticks; 0 unknown.
    std::uint64_t busyTicks = 0;
};

// Pids from `first` to `last`, both included.
struct PidRange {
    pid_t first = 0;
    pid_t last = 0;
};

}  // namespace tolvar
