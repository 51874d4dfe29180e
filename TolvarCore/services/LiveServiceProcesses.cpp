#include "services/LiveServiceProcesses.hpp"

#include <signal.h>

#include "foundation/Files.hpp"
#include "platform/ProcFS.hpp"
#include "platform/ProcessControl.hpp"
#include "platform/ProcessGroups.hpp"
#include "platform/dispatch/ProcessExitSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/UtilityPool.hpp"
#include "sampling/ProcessFacts.hpp"
#include "services/RunningServers.hpp"
#include "services/ServicePids.hpp"

namespace tolvar {

namespace {

class ExitWatch : public ServiceProcesses::Watch {
public:
    explicit ExitWatch(std::unique_ptr<ProcessExitSource> source) : source_(std::move(source)) {}

private:
    std::unique_ptr<ProcessExitSource> source_;
};

}  // namespace

LiveServiceProcesses::LiveServiceProcesses(SerialQueue& queue, ProcessControl& control)
    : queue_(queue), control_(control) {}

LiveServiceProcesses::~LiveServiceProcesses() = default;

ServiceProcesses::Launched LiveServiceProcesses::launch(const Launch& launch, std::function<void(Termination)> ended) {
    ServiceSpawn::Request request{launch.program, launch.arguments, launch.directory, launch.environment, -1};
    std::optional<FileHandle> log;
    if (launch.logPath) log = openForAppending(*launch.logPath);
    if (log) request.output = log->fd();
    auto started = ServiceSpawn::start(request);
    log.reset();  // only the child keeps the log open
    if (started.pid <= 0) return Launched{0, started.error};

    const std::int32_t pid = started.pid;
    auto source = std::make_unique<ProcessExitSource>(queue_, pid);
    if (!source->isValid()) {
        // A child that cannot be watched would never be reaped: it is not left running.
        if (auto child = control_.identify(pid)) (void)control_.kill(*child);
        ProcessGroups::waitEnded(pid, 5);
        (void)ServiceSpawn::reap(pid);
        return Launched{0, "it could not be watched"};
    }
    source->setHandler([this, pid, ended = std::move(ended)] {
        Termination end = ServiceSpawn::reap(pid).value_or(Termination{});
        // The source is released after its handler, never inside it.
        queue_.async([this, pid] { children_.erase(pid); });
        if (ended) ended(end);
    });
    source->resume();
    children_[pid] = std::move(source);
    return Launched{pid, {}};
}

std::unique_ptr<ServiceProcesses::Watch> LiveServiceProcesses::watchExit(std::int32_t pid,
                                                                         std::function<void()> ended) {
    auto source = std::make_unique<ProcessExitSource>(queue_, pid);
    source->setHandler(std::move(ended));
    source->resume();
    return std::make_unique<ExitWatch>(std::move(source));
}

std::optional<std::uint64_t> LiveServiceProcesses::startOf(std::int32_t pid) {
    auto process = control_.identify(pid);
    if (!process) return std::nullopt;
    return process->start;
}

bool LiveServiceProcesses::alive(std::int32_t pid) { return control_.identify(pid).has_value(); }

std::vector<std::int32_t> LiveServiceProcesses::descendants(std::int32_t pid) {
    return RunningServers::descendants(pid);
}

Outcome LiveServiceProcesses::signal(const Identity& process, int signal) {
    if (signal == SIGTERM) return control_.terminate(process);
    if (signal == SIGKILL) return control_.kill(process);
    return Outcome::failure("only SIGTERM and SIGKILL are sent to services");
}

std::optional<std::int32_t> LiveServiceProcesses::groupOf(std::int32_t pid) { return ProcessGroups::groupOf(pid); }

std::vector<ServiceProcesses::Identity> LiveServiceProcesses::groupMembers(std::int32_t group) {
    return ProcessGroups::members(group);
}

Outcome LiveServiceProcesses::signalGroup(std::int32_t group, const std::vector<Identity>& members, int signal) {
    return control_.signalGroup(group, members, signal);
}

bool LiveServiceProcesses::waitEnded(std::int32_t pid, double seconds) {
    return ProcessGroups::waitEnded(pid, seconds);
}

std::vector<std::int32_t> LiveServiceProcesses::allPids() {
    auto all = tolvar::allPids();
    return {all.begin(), all.end()};
}

std::string LiveServiceProcesses::shortName(std::int32_t pid) { return processShortName(pid); }

std::optional<std::int32_t> LiveServiceProcesses::parentPid(std::int32_t pid) { return tolvar::parentPid(pid); }

std::vector<std::string> LiveServiceProcesses::commandLine(std::int32_t pid) { return tolvar::commandLine(pid); }

std::int32_t LiveServiceProcesses::ownPid() { return procfs::ownPid(); }

bool LiveServiceProcesses::isUsers(std::int32_t pid) {
    auto process = control_.identify(pid);
    return process && control_.check(*process).ok();
}

void LiveServiceProcesses::stopContainer(const std::string& name, std::function<void()> done) {
    std::weak_ptr<LiveServiceProcesses> weak = weak_from_this();
    UtilityPool::shared().async([weak, name, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) return;
        ServicePids::stopContainers({name}, *self);
        if (done) self->queue_.async(done);
    });
}

bool LiveServiceProcesses::isExecutable(const std::string& path) { return isExecutableFile(path); }

std::string LiveServiceProcesses::loginShell() { return ServiceSpawn::loginShell(); }

EnvironmentMap LiveServiceProcesses::environment() { return ProcessRunner::currentEnvironment(); }

}  // namespace tolvar
