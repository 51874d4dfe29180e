#pragma once
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Outcome.hpp"

namespace tolvar {

// One process as the system tells them apart: its pid and its start in whole seconds since 1970.
// A pid that another process takes later comes with another start.
struct ProcessRef {
    pid_t pid = 0;
    std::uint64_t start = 0;
    auto operator<=>(const ProcessRef&) const = default;
};

// The priorities a thread ran at before it was slowed: its nice value and the kernel's ioprio
// value (class << 13 | level).
struct EarlierPriority {
    int nice = 0;
    int io = 0;
    bool operator==(const EarlierPriority&) const = default;
};

// A process slowed by Tolvar and what to give it back, exactly; a later run of the helper can
// take it over.
struct SlowedProcess {
    ProcessRef process;
    EarlierPriority main;                      // its own thread; also for threads started since
    std::map<pid_t, EarlierPriority> threads;  // every thread that was slowed, by thread id
    bool operator==(const SlowedProcess&) const = default;
};

// The one way the helper acts on other processes. Every act names the process by pid and start
// and checks, right before it happens, that the pid still names that process, that it is neither
// pid ≤ 1 nor the helper itself, and that it belongs to the helper's user; otherwise the act is
// refused with the reason, which people read. The live form is LiveProcessControl.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    // The process that holds the pid now; absent when there is none (or it cannot be read).
    virtual std::optional<ProcessRef> identify(pid_t pid) = 0;
    // Whether an act on the process would be allowed now (the checks every act makes first).
    virtual Outcome check(const ProcessRef& process) = 0;

    // Whether a slowed program can be put back to its earlier priority; the helper slows nothing
    // without it, and says why with the failure's reason.
    virtual Outcome mayRestore() = 0;
    // On: the lowest CPU priority (nice 19) and the idle I/O class on every thread, the earlier
    // values remembered (asking again keeps the first ones); refused when they could not be put
    // back. Off: puts back exactly what was remembered; refused for a process it did not slow.
    virtual Outcome setBackground(const ProcessRef& process, bool on) = 0;
    // What is slowed and not yet put back, by pid.
    virtual std::vector<SlowedProcess> slowed() = 0;
    // Takes over what an earlier run slowed, so that it can be put back: only the user's own
    // processes that are still the same and still in the background, and never to more than the
    // normal priority any user's program may have without rights.
    virtual void adopt(const std::vector<SlowedProcess>& earlier) = 0;

    // SIGTERM and SIGKILL to one process.
    virtual Outcome terminate(const ProcessRef& process) = 0;
    virtual Outcome kill(const ProcessRef& process) = 0;
    // A signal to a process group, sent only while the group holds nothing but these processes
    // (gone ones aside): never a group id ≤ 1 or the helper's own group.
    virtual Outcome signalGroup(pid_t group, const std::vector<ProcessRef>& members, int signal) = 0;
};

}  // namespace tolvar
