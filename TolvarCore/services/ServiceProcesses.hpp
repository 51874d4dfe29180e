#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Outcome.hpp"
#include "platform/ProcessControl.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/ServiceSpawn.hpp"

namespace tolvar {

// What the services need of the system's processes: starting a service's program, learning
// when a process ends, signals checked against each process's identity, and a few reads of
// the process table. The live form acts on this machine; tests use a fake that plays
// processes and records every signal.
class ServiceProcesses {
public:
    using Identity = ProcessRef;  // a pid and its start

    struct Launch {
        std::string program;  // a full path
        std::vector<std::string> arguments;
        std::optional<std::string> directory;
        EnvironmentMap environment;          // exactly these variables
        std::optional<std::string> logPath;  // standard output and error, appended; none: the null device
    };
    struct Launched {
        std::int32_t pid = 0;  // > 0 once started
        std::string error;     // the system's description of why it could not start
    };

    // A watch of a process's end; releasing it cancels it.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~ServiceProcesses() = default;

    // What the kernel keeps of a program's name (Linux: its first 15 bytes), to compare with
    // `shortName`.
    static std::string shortNameOf(const std::string& program) { return program.substr(0, 15); }

    // Starts a program in a process group of its own. `ended` runs once on the services' queue
    // when it has ended; the child is reaped then in any case, so none is left a zombie.
    virtual Launched launch(const Launch& launch, std::function<void(Termination)> ended) = 0;
    // Runs `ended` once on the services' queue when the process has ended (at once, when it is
    // already gone).
    virtual std::unique_ptr<Watch> watchExit(std::int32_t pid, std::function<void()> ended) = 0;

    virtual std::optional<std::uint64_t> startOf(std::int32_t pid) = 0;
    // Exists and has not ended (a zombie has ended).
    virtual bool alive(std::int32_t pid) = 0;
    // Every process below this one (depth first).
    virtual std::vector<std::int32_t> descendants(std::int32_t pid) = 0;

    // SIGTERM or SIGKILL, checked against the process's identity right before it is sent.
    virtual Outcome signal(const Identity& process, int signal) = 0;
    virtual std::optional<std::int32_t> groupOf(std::int32_t pid) = 0;
    virtual std::vector<Identity> groupMembers(std::int32_t group) = 0;
    virtual Outcome signalGroup(std::int32_t group, const std::vector<Identity>& members, int signal) = 0;
    // Blocks until the process has ended or the time is up; true when it ended.
    virtual bool waitEnded(std::int32_t pid, double seconds) = 0;

    // The process table, for finding copies of a service.
    virtual std::vector<std::int32_t> allPids() = 0;
    virtual std::string shortName(std::int32_t pid) = 0;  // the kernel's short name
    virtual std::optional<std::int32_t> parentPid(std::int32_t pid) = 0;
    virtual std::vector<std::string> commandLine(std::int32_t pid) = 0;
    virtual std::int32_t ownPid() = 0;
    // The process is the user's own, one the helper may act on (another user's never is).
    virtual bool isUsers(std::int32_t pid) = 0;

    // Stops a service's container through the container tool, off the services' queue, then
    // runs `done` on the services' queue (a failure is ignored).
    virtual void stopContainer(const std::string& name, std::function<void()> done) = 0;

    // For building a launch: executables, the login shell and the helper's own environment.
    virtual bool isExecutable(const std::string& path) = 0;
    virtual std::string loginShell() = 0;
    virtual EnvironmentMap environment() = 0;
};

}  // namespace tolvar
