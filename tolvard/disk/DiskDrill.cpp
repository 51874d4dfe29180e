/*
 * Runs the look at what grew on the disk, from the decision to start it to the report and the
 * message. checkDrill asks the trigger, startDrill packs a job and puts it on the drill queue, and
 * drill picks the candidate folders and has a separate worker process measure them. The outcome
 * goes back to the brain queue, where fileDrill stores it in the report and tells about it. A
 * failure travels the same way, as no result and a reason in words.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "disk/DiskWatcher.hpp"
#include "disk/FolderWatch.hpp"
#include "drill/DiskRules.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/FileIO.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// The look at what grew: when it starts, the worker process that does it, and what is told.

namespace {

constexpr const char* unfinished = "Disk Insight: the look at what grew didn't finish";
// Far above any result the worker writes; a runaway answer ends it.
constexpr std::size_t maxResultBytes = std::size_t(64) << 20;

// Why a worker that ran gave no result.
std::string whyNoResult(const ProcessRunner::Outcome& outcome, const std::string& path, double limit) {
    using End = ProcessRunner::End;
    // The status is read by how the worker ended: a signal number for signalled, an exit status
    // for exited, which alone goes on to the checks below the switch.
    switch (outcome.end) {
        case End::notStarted: return "its worker (" + path + ") couldn't be started";
        case End::timedOut: return format("its worker was ended after %.0f s, its time budget and grace", limit);
        case End::outputTooLarge: return "its worker's answer passed 64 MB and it was ended";
        case End::signalled: return "its worker was ended by signal " + std::to_string(outcome.status);
        case End::exited: break;
    }
    if (outcome.status == 65) return "its worker couldn't read the request (exit status 65)";
    return "its worker exited with status " + std::to_string(outcome.status);
}

}  // namespace

void DiskWatcher::checkDrill(const Config& config, Date now, double realFreeGB) {
    if (auto start = drills_.check(config.alerts.diskFreeWarnGB, now, realFreeGB, trend_))
        startDrill(*start, config, realFreeGB);
}

// The running apps, the writers and the free space are taken now, at the moment of the trigger,
// while the work itself waits for start.delay. The job carries its own copy of the config, so a
// later change doesn't reach a look already booked.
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

// Candidates are gathered here rather than in startDrill, so changes made during the delay count
// too. The watcher must be owned by a shared_ptr, as shared_from_this needs.
void DiskWatcher::drill(Drill job) {
    job.request.candidates = folders_->changed(job.request.since);
    std::optional<DrillResult> result;
    std::string why;
    if (job.request.candidates.empty()) {
        // Nothing changed where drills look: an empty result, and no process.
        result = DrillResult(job.request.since, job.began);
    } else {
        Worker worker{setup_.worker, -1};
        // A worker path from the setup wins; without one, this program's own file serves, by its
        // path and its open descriptor.
        if (worker.path.empty()) worker = Worker{ProcessRunner::ownExecutablePath(), ownExecutable_};
        ++workersStarted_;
        result = runDrillWorker(job.request, worker, &why);
    }
    // Back on the brain queue, holding the watcher.
    auto self = shared_from_this();
    auto file = [self, result = std::move(result), why = std::move(why), job = std::move(job)] {
        self->fileDrill(result, why, job);
    };
    // With no brain queue the result is filed at once, on the thread that ran the drill.
    if (setup_.brain)
        setup_.brain->async(std::move(file));
    else
        file();
}

// Hands the encoded request to the worker as its input and decodes what it prints. Each way to
// fail returns nothing and puts one reason in why, which fileDrill adds to its warning.
std::optional<DrillResult> DiskWatcher::runDrillWorker(const DrillRequest& request, const Worker& worker,
                                                       std::string* why) {
    auto fail = [why](std::string reason) -> std::optional<DrillResult> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (worker.fd < 0 && worker.path.empty())
        return fail("this program's own file couldn't be opened to start its worker");
    auto bytes = request.encoded();
    if (!bytes) return fail("its request couldn't be written");
    if (std::getenv("TOLVAR_PROFILE"))
        (void)writeFileAtomically(Paths::home() + "/drill-request.json", *bytes, 0600);  // only a look for people
    int input = bytesAsInput(*bytes);
    if (input < 0) return fail("its request couldn't be handed to a worker");
    // The runner reads the answer to its end before it waits for the worker, and ends the worker
    // (SIGTERM, then SIGKILL) once its budget and the grace have passed. A worker given by its
    // open file runs as this program was started, whatever was installed at its path since.
    ProcessRunner::Request run;
    // An open descriptor is enough to start the worker; the stand-by name then fills the program
    // field and is what whyNoResult tells.
    run.program = worker.path.empty() ? std::string("/proc/self/exe") : worker.path;
    run.programFd = worker.fd;
    run.arguments = {"drill"};
    run.inputFd = input;
    // The worker gets request.seconds in its request as its own budget; the grace on top leaves it
    // time to finish and answer before it is ended. whyNoResult is given this sum.
    run.timeout = request.seconds + DrillTrigger::workerGrace;
    // 64 << 20 is 67,108,864 bytes. whyNoResult spells the limit out as 64 MB, so the two must
    // change together.
    run.maxOutputBytes = maxResultBytes;
    const auto answer = ProcessRunner::run(run);
    ::close(input);
    // Output counts only after an exit with status 0; whatever a worker wrote before ending
    // otherwise is dropped.
    if (answer.end != ProcessRunner::End::exited || answer.status != 0)
        return fail(whyNoResult(answer, run.program, run.timeout));
    auto result = DrillResult::decoded(answer.output);
    if (!result) return fail("its worker's answer didn't read as a result");
    return result;
}

void DiskWatcher::fileDrill(const std::optional<DrillResult>& result, const std::string& why, const Drill& job) {
    // Cleared before the failure return, so that a look without a result ends the drilling state
    // too.
    drills_.drilling = false;
    if (!result) {
        event(Event::Level::warning, why.empty() ? std::string(unfinished) : std::string(unfinished) + ": " + why);
        return;
    }
    if (std::getenv("TOLVAR_PROFILE")) {
        std::printf("PROFILE drill: %.1f s, %d folders measured of %d, %d found%s\n", result->seconds,
                    static_cast<int>(result->measured), static_cast<int>(job.request.candidates.size()),
                    static_cast<int>(result->leaves.size()), result->partial ? ", partial" : "");
        std::fflush(stdout);
    }
    Date now = setup_.clock();
    // Starts from the report already held, so its other parts stay and just the drill is replaced.
    // After the move below, report is spent and report_ is the one to read.
    DiskReport report = report_ ? *report_ : DiskReport(now);
    report.drill = *result;
    report_ = std::move(report);
    changed(report_->slim(now));
    // Judged with the free space and config from when the look was booked, but with the rules and
    // time of now. No message means that nothing is told, though the report has already gone out.
    auto message = DrillTrigger::message(job.cause, job.request.droppedGB, job.realFreeGB, *result, job.config,
                                         DiskRules::current(DiskRules::folder()), now);
    if (!message) return;
    if (message->alert)
        alert(message->text);
    else
        event(Event::Level::info, message->text);
}

}  // namespace tolvar
