#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/PidMark.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

// What one pass reads of one process.
struct ProcessUsage {
    std::uint64_t cpuTicks = 0;    // user + system, in kernel clock ticks
    std::uint64_t startTicks = 0;  // start since boot in clock ticks: tells a reused pid apart
    pid_t parent = 0;              // as the kernel says (0 or 1 included)
    std::string shortName;         // the kernel's short name
    double footprintBytes = 0;     // anonymous resident + swapped out
    double residentBytes = 0;
    double swappedBytes = 0;    // swapped out; 0 while no swap is in use
    bool kernelThread = false;  // no memory and no writes of its own: neither is read
    bool running = false;       // on a processor (or waiting for one) when read
};

// A usage read that failed, and whether the kernel refused it.
struct UsageRefusal {
    bool denied = false;  // EPERM/EACCES: ask again only now and then
};

// Everything the process scanner asks of the system. The live form reads /proc; tests give
// their own.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    virtual std::vector<pid_t> pids() = 0;
    // Where the kernel stands in handing out pids, taken just before listing them; absent when
    // the source cannot tell.
    virtual std::optional<PidMark> pidMark() { return std::nullopt; }
    // The processes whose pids were handed out between two marks, ascending; absent when they
    // cannot be told within `budget` looks (every pid must be listed then).
    virtual std::optional<std::vector<pid_t>> processesBetween(const PidMark&, const PidMark&, std::size_t) {
        return std::nullopt;
    }
    // `withSwap`: whether swapped-out memory must be counted (false while no swap is in use).
    virtual std::optional<ProcessUsage> usage(pid_t pid, bool withSwap, UsageRefusal& refusal) = 0;
    // The usage without its memory figures (left 0), for a process that has not run since they
    // were read while no swap is in use; a source that cannot read less reads it all.
    virtual std::optional<ProcessUsage> usageButMemory(pid_t pid, UsageRefusal& refusal) {
        return usage(pid, false, refusal);
    }
    // Total bytes the process has written to storage; absent when unreadable.
    virtual std::optional<std::uint64_t> writtenBytes(pid_t pid) = 0;
    // The process's CPU time to the nanosecond, when the source can tell it cheaply: while it
    // stays the same the process has not run, so its write counter cannot have moved.
    virtual std::optional<std::uint64_t> cpuNanos(pid_t) { return std::nullopt; }
    // Watching processes for their end: a watched process that ends is among `endedWatched`
    // (ascending) until it is unwatched. Watching starts on the process holding the pid at that
    // moment. A source that cannot watch says no; such a process is read on every pass.
    virtual bool watchEnd(pid_t) { return false; }
    virtual void unwatchEnd(pid_t) {}
    virtual std::vector<pid_t> endedWatched() { return {}; }
    virtual bool swapInUse() = 0;
    virtual std::optional<TaskMemory> taskMemory(pid_t pid) = 0;
    virtual std::string executablePath(pid_t pid) = 0;
    virtual std::string programName(pid_t pid) = 0;
    virtual std::string shortName(pid_t pid) = 0;
    virtual std::optional<pid_t> parentPid(pid_t pid) = 0;
    virtual std::optional<std::uint64_t> processStart(pid_t pid) = 0;
    // The process group it belongs to; absent when unreadable (or unknown to the source).
    virtual std::optional<pid_t> processGroup(pid_t) { return std::nullopt; }
    virtual std::vector<std::string> commandLine(pid_t pid) = 0;
    virtual std::optional<std::string> parentChain(pid_t pid, int depth) = 0;
    virtual bool isListening(pid_t pid) = 0;
    // Monotonic machine clock (units of machineTimeFactor) and the wall clock.
    virtual std::uint64_t machineTime() = 0;
    virtual Date now() = 0;
    virtual pid_t selfPid() = 0;
};

}  // namespace tolvar
