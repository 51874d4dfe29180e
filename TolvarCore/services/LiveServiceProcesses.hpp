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
// whatever became of the runner that started it. A child that cannot be watched is killed
// through the helper's process control.
class LiveServiceProcesses : public ServiceProcesses, public std::enable_shared_from_this<LiveServiceProcesses> {
public:
    LiveServiceProcesses(SerialQueue& queue, ProcessControl& control);
    ~LiveServiceProcesses() override;

    Launched launch(const Launch& launch, std::function<void(Termination)> ended) override;
    std::unique_ptr<Watch> watchExit(std::int32_t pid, std::function<void()> ended) override;
    bool waitEnded(std::int32_t pid, double seconds) override;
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
