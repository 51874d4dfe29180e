/*
 * Starts service processes and learns of their end through exit sources whose handlers run on the
 * given queue. A launched child's source stays in the children map until its handler has reaped
 * the child, told the caller and queued the entry's removal. Processes that are merely watched are
 * not reaped here, and their source belongs to the returned watch. Stopping a container may block,
 * so it runs on the shared utility pool and reports back on the queue.
 */
#include "services/LiveServiceProcesses.hpp"

#include "foundation/Files.hpp"
#include "platform/ProcessControl.hpp"
#include "platform/ProcessGroups.hpp"
#include "platform/dispatch/ProcessExitSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/UtilityPool.hpp"
#include "services/ServicePids.hpp"

namespace tolvar {

namespace {

// Ties the exit source's life to the handle the caller holds: dropping the handle releases the
// source.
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
    // When the log can't be opened, the request keeps -1 as its output and the launch still goes
    // ahead.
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
        // The wait, at most 5 seconds, gives the killed child time to end before its exit status
        // is collected.
        ProcessGroups::waitEnded(pid, 5);
        (void)ServiceSpawn::reap(pid);
        return Launched{0, "it could not be watched"};
    }
    source->setHandler([this, pid, ended = std::move(ended)] {
        // A child whose status can't be read still counts as ended: the caller then gets a default
        // Termination.
        Termination end = ServiceSpawn::reap(pid).value_or(Termination{});
        // The source is released after its handler, never inside it.
        queue_.async([this, pid] { children_.erase(pid); });
        if (ended) ended(end);
    });
    source->resume();
    // The map holds the only owning pointer, so an entry erased early would release the source
    // before the child is reaped.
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

bool LiveServiceProcesses::waitEnded(std::int32_t pid, double seconds) {
    return ProcessGroups::waitEnded(pid, seconds);
}

void LiveServiceProcesses::stopContainer(const std::string& name, std::function<void()> done) {
    // The pool's work may outlive this object, so it holds only a weak pointer; if the object is
    // gone by then, nothing is stopped and done isn't called.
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
