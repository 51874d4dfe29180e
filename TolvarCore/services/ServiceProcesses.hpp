#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessRunner.hpp"
#include "platform/ServiceSpawn.hpp"

namespace tolvar {

// Launching the services' programs and watching them end. What the services read of the process
// table goes through ProcessSource, and every signal through ProcessControl (see ServiceMachine).
// The live form acts on this machine; tests use a fake that plays the processes.
class ServiceProcesses {
public:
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
    // the table's short name.
    static std::string shortNameOf(const std::string& program) { return program.substr(0, 15); }

    // Starts a program in a process group of its own. `ended` runs once on the services' queue
    // when it has ended; the child is reaped then in any case, so none is left a zombie.
    virtual Launched launch(const Launch& launch, std::function<void(Termination)> ended) = 0;
    // Runs `ended` once on the services' queue when the process has ended (at once, when it is
    // already gone).
    virtual std::unique_ptr<Watch> watchExit(std::int32_t pid, std::function<void()> ended) = 0;

    // Blocks until the process has ended or the time is up; true when it ended.
    virtual bool waitEnded(std::int32_t pid, double seconds) = 0;

    // Stops a service's container through the container tool, off the services' queue, then
    // runs `done` on the services' queue (a failure is ignored).
    virtual void stopContainer(const std::string& name, std::function<void()> done) = 0;

    // For building a launch: executables, the login shell and the helper's own environment.
    virtual bool isExecutable(const std::string& path) = 0;
    virtual std::string loginShell() = 0;
    virtual EnvironmentMap environment() = 0;
};

}  // namespace tolvar
