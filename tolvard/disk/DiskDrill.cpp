#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "disk/DiskWatcher.hpp"
#include "disk/FolderWatch.hpp"
#include "drill/DiskRules.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Runners.hpp"
#include "platform/FileIO.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// The look at what grew: when it starts, the worker process that does it, and what is told.

namespace {

constexpr const char* unfinished = "Disk Insight: the look at what grew didn't finish";
// Far above any result the worker writes; a runaway answer ends it.
constexpr std::size_t maxResultBytes = std::size_t(64) << 20;

std::string ownExecutable() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

void DiskWatcher::checkDrill(const Config& config, Date now, double realFreeGB) {
    if (auto start = drills_.check(config.alerts.diskFreeWarnGB, now, realFreeGB, trend_))
        startDrill(*start, config, realFreeGB);
}

void DiskWatcher::startDrill(const DrillTrigger::Start& start, const Config& config, double realFreeGB) {
    Date now = setup_.clock();
    drills_.started(now, realFreeGB);
    ++drillsStarted_;
    Drill job;
    job.request = DrillRequest(start.since, {});
    job.request.running = runningApps();
    job.request.writers = writersSince(start.since);
    job.request.droppedGB = start.droppedGB;
    if (setup_.drillSeconds) job.request.seconds = *setup_.drillSeconds;
    job.cause = start.cause;
    job.config = config;
    job.realFreeGB = realFreeGB;
    job.began = now;
    inQueue(
        *drillQueue_,
        [job = std::move(job)](DiskWatcher& self) mutable -> std::function<void()> {
            self.drill(std::move(job));
            return nullptr;
        },
        start.delay);
}

void DiskWatcher::drill(Drill job) {
    job.request.candidates = folders_->changed(job.request.since);
    std::optional<DrillResult> result;
    if (job.request.candidates.empty()) {
        // Nothing changed where drills look: an empty result, and no process.
        result = DrillResult(job.request.since, job.began);
    } else {
        std::string worker = setup_.worker.empty() ? ownExecutable() : setup_.worker;
        ++workersStarted_;
        result = worker.empty() ? std::nullopt : runDrillWorker(job.request, worker);
    }
    // Back on the brain queue, holding the watcher.
    auto self = shared_from_this();
    auto file = [self, result = std::move(result), job = std::move(job)] { self->fileDrill(result, job); };
    if (setup_.brain)
        setup_.brain->async(std::move(file));
    else
        file();
}

std::optional<DrillResult> DiskWatcher::runDrillWorker(const DrillRequest& request, const std::string& worker) {
    auto bytes = request.encoded();
    if (!bytes) return std::nullopt;
    if (std::getenv("TOLVAR_PROFILE"))
        (void)writeFileAtomically(Paths::home() + "/drill-request.json", *bytes, 0600);  // only a look for people
    int input = bytesAsInput(*bytes);
    if (input < 0) return std::nullopt;
    // The runner reads the answer to its end before it waits for the worker, and ends the worker
    // (SIGTERM, then SIGKILL) once its budget and the grace have passed.
    auto answer = runBounded(worker, {"drill"}, request.seconds + DrillTrigger::workerGrace, maxResultBytes, input);
    ::close(input);
    if (!answer || answer->status != 0) return std::nullopt;
    return DrillResult::decoded(answer->out);
}

void DiskWatcher::fileDrill(const std::optional<DrillResult>& result, const Drill& job) {
    drills_.drilling = false;
    if (!result) {
        event(Event::Level::warning, unfinished);
        return;
    }
    if (std::getenv("TOLVAR_PROFILE")) {
        std::printf("PROFILE drill: %.1f s, %d folders measured of %d, %d found%s\n", result->seconds,
                    static_cast<int>(result->measured), static_cast<int>(job.request.candidates.size()),
                    static_cast<int>(result->leaves.size()), result->partial ? ", partial" : "");
        std::fflush(stdout);
    }
    Date now = setup_.clock();
    DiskReport report = report_ ? *report_ : DiskReport(now);
    report.drill = *result;
    report_ = std::move(report);
    changed(report_->slim(now));
    auto message = DrillTrigger::message(job.cause, job.request.droppedGB, job.realFreeGB, *result, job.config,
                                         DiskRules::current(DiskRules::folder()), now);
    if (!message) return;
    if (message->alert)
        alert(message->text);
    else
        event(Event::Level::info, message->text);
}

}  // namespace tolvar
