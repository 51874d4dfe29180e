#pragma once
#include <map>
#include <memory>

#include "services/ServiceProcesses.hpp"

namespace tolvar {

class SerialQueue;
class ProcessExitSource;
class ProcessControl;

// The services' processes on this machine. Every end is learned through a pidfd on the given
// queue (the brain queue), where the handlers run; every child started here is reaped there,
// whatever became of the runner that started it. Signals go through the helper's process control.
class LiveServiceProcesses : public ServiceProcesses, public std::enable_shared_from_this<LiveServiceProcesses> {
public:
    LiveServiceProcesses(SerialQueue& queue, ProcessControl& control);
    ~LiveServiceProcesses() override;

    Launched launch(const Launch& launch, std::function<void(Termination)> ended) override;
    std::unique_ptr<Watch> watchExit(std::int32_t pid, std::function<void()> ended) override;
    std::optional<std::uint64_t> startOf(std::int32_t pid) override;
    bool alive(std::int32_t pid) override;
    std::vector<std::int32_t> descendants(std::int32_t pid) override;
    Outcome signal(const Identity& process, int signal) override;
    std::optional<std::int32_t> groupOf(std::int32_t pid) override;
    std::vector<Identity> groupMembers(std::int32_t group) override;
    Outcome signalGroup(std::int32_t group, const std::vector<Identity>& members, int signal) override;
    bool waitEnded(std::int32_t pid, double seconds) override;
    std::vector<std::int32_t> allPids() override;
    std::string shortName(std::int32_t pid) override;
    std::optional<std::int32_t> parentPid(std::int32_t pid) override;
    std::vector<std::string> commandLine(std::int32_t pid) override;
    std::int32_t ownPid() override;
    bool isUsers(std::int32_t pid) override;
    void stopContainer(const std::string& name, std::function<void()> done) override;
    bool isExecutable(const std::string& path) override;
    std::string loginShell() override;
    EnvironmentMap environment() override;

    // Children started and not yet reaped.
    size_t childrenWatched() const { return children_.size(); }

private:
    SerialQueue& queue_;
    ProcessControl& control_;
    std::map<std::int32_t, std::unique_ptr<ProcessExitSource>> children_;
};

}  // namespace tolvar
