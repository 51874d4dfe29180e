/*
 * Supervises one service through calls and callbacks on a serial queue. start waits for blockers,
 * adopts a running copy or launches a new process; processExited and adoptedExited take in its
 * end, leave a stopping or on-demand service off, and otherwise bring it back. process_ holds the
 * child launched here and adopted_ a process that is only watched, and isRunning looks at both so
 * that no second copy is started. Timers and end handlers can arrive late, so they carry a serial,
 * pid, date or token that must still match the current state before they act.
 */
#include "services/ServiceRunner.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "sampling/ProcessSource.hpp"
#include "services/RunningServers.hpp"
#include "services/ServicePids.hpp"

namespace tolvar {

namespace {

// An id that can be part of a file name: not empty, not "." or "..", no "/" and no control
// character, and short enough that the log's whole name is one name the file system takes.
bool plainFileNamePart(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    if (lastComponent(Paths::serviceLog(id)).size() > NAME_MAX) return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character; the cast keeps such ids allowed.
        auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7f;
    });
}

}  // namespace

// Timers and end handlers rely on weak_from_this, which gives an empty pointer unless a shared_ptr
// owns the runner; they would then do nothing.
std::shared_ptr<ServiceRunner> ServiceRunner::make(Service service, Log log, ServiceMachine machine, SerialQueue& queue,
                                                   Clock clock) {
    return std::make_shared<ServiceRunner>(std::move(service), std::move(log), std::move(machine), queue,
                                           std::move(clock));
}

// Members are built in the order the class declares them, not the order listed here. status has to
// read the id and name before the service is moved into service_, and processes_ needs machine_ to
// be filled first, so moving these declarations around would break the constructor.
ServiceRunner::ServiceRunner(Service service, Log log_, ServiceMachine machine, SerialQueue& queue, Clock clock)
    : status(service.id, service.name),
      log(std::move(log_)),
      service_(std::move(service)),
      machine_(std::move(machine)),
      processes_(*machine_.launcher),
      queue_(queue),
      clock_(clock ? std::move(clock) : Clock(Date::now)) {
    status.enabled = service_.enabled;
}

const std::vector<std::string>& ServiceRunner::toolFolders() {
    static const std::vector<std::string> folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
                                                  "/usr/sbin",         "/sbin"};
    return folders;
}

double ServiceRunner::restartDelay(int failures) {
    // Failures 1, 2 and 5 give 2, 4 and 32 s; from 6 on, 64 is cut to 60. The clamp also keeps the
    // shift in range for 0 or a very large count.
    int exponent = std::clamp(failures, 1, 6);
    return std::min(static_cast<double>(1 << exponent), 60.0);
}

void ServiceRunner::say(Level level, const std::string& text) {
    if (log) log(level, text);
}

// process_ stays set until the end handler has run, so the process itself is asked whether it
// still lives.
bool ServiceRunner::childRuns() { return process_ && machine_.alive(process_->process.pid); }

bool ServiceRunner::isRunning() { return childRuns() || adopted_.has_value(); }

// ---------------------------------------------------------------------------------------------
// Starting

void ServiceRunner::start(bool adopt) {
    if (!service_.enabled || isRunning()) return;
    stopping_ = false;
    auto waits = blockers ? blockers(service_) : std::vector<std::string>{};
    if (!waits.empty()) {
        // The same wait as before: its recheck timer is already under way, so neither a second
        // timer nor another log line is wanted.
        if (status.state == ServiceStatus::State::waiting && status.waitingFor == waits) return;
        say(Level::info, service_.name + " waits for " + joined(waits, ", ") + " before it starts");
        status.state = ServiceStatus::State::waiting;
        status.waitingFor = waits;
        // The raised token makes the timer of an earlier wait stale, so only one chain of rechecks
        // goes on.
        armWaitRecheck(++waitToken_);
        changed();
        return;
    }
    status.waitingFor.reset();
    if (adopt)
        if (auto copy = findCopy()) {
            this->adopt(*copy, false);
            return;
        }
    launch();
}

void ServiceRunner::launch() {
    ServiceProcesses::Launch request;
    request.environment = processes_.environment();
    request.environment["PATH"] = joined(toolFolders(), ":");
    // The service's own variables go in last, so they win over the helper's environment and even
    // over the PATH set above.
    for (const auto& [key, value] : service_.environment) request.environment[key] = value;
    if (service_.kind == Service::Kind::command && !service_.command.empty()) {
        // The user's own command line, run the way their terminal would; with "exec" the program
        // replaces the shell, so the pid is the program's. A login shell's profile may set PATH
        // anew (Debian's /etc/profile does), so the service's PATH is set again after it.
        request.program = processes_.loginShell();
        request.arguments = {"-l", "-c",
                             "export PATH=" + RunningServers::shellWord(request.environment["PATH"]) + "; exec " +
                                 RunningServers::shellLine(service_.command)};
    } else {
        auto launch = service_.launch([this](const std::string& path) { return processes_.isExecutable(path); });
        std::optional<std::string> program = launch ? resolveExecutable(launch->program) : std::nullopt;
        if (!program) {
            failToStart("Can't start " + service_.name + ": " + (launch ? launch->program : "no command set") +
                        " not found");
            return;
        }
        request.program = *program;
        request.arguments = launch->arguments;
    }
    if (!service_.directory.empty()) request.directory = expand(service_.directory);
    request.logPath = logFile();

    // The serial tells launches apart where a pid could not, since pids are reused. A late end or
    // check of an earlier launch then can't touch the child that replaced it.
    const std::uint64_t serial = ++launches_;
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    auto launched = processes_.launch(request, [weak, serial](Termination end) {
        if (auto runner = weak.lock()) runner->processExited(serial, end);
    });
    if (launched.pid <= 0) {
        failToStart("Can't start " + service_.name + ": " + launched.error);
        return;
    }
    process_ = Child{{launched.pid, machine_.startOf(launched.pid).value_or(0)}, serial};
    status.state = ServiceStatus::State::starting;
    status.pid = launched.pid;
    status.since = now();
    say(Level::info, "Started " + service_.name + " (pid " + std::to_string(launched.pid) + ")");
    // The service counts as starting until it has lived for launchCheck seconds, so a program that
    // fails at once is never shown as running.
    queue_.after(launchCheck, [weak, serial] {
        auto runner = weak.lock();
        if (!runner || !runner->process_ || runner->process_->serial != serial || !runner->childRuns() ||
            runner->status.state != ServiceStatus::State::starting)
            return;
        runner->status.state = ServiceStatus::State::running;
        runner->changed();
    });
    changed();
}

std::optional<std::string> ServiceRunner::resolveExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos || (!name.empty() && name.front() == '~')) {
        std::string path = expand(name);
        // A name starting with "~" that still has no slash once expanded is looked up in the tool
        // folders like a plain name. There the first folder with an executable of that name wins.
        if (path.find('/') != std::string::npos)
            return processes_.isExecutable(path) ? std::optional(path) : std::nullopt;
    }
    for (const auto& folder : toolFolders()) {
        std::string path = folder + "/" + name;
        if (processes_.isExecutable(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> ServiceRunner::logFile() {
    if (plainFileNamePart(service_.id)) return Paths::serviceLog(service_.id);
    // Each launch asks for the log file, so the flag keeps a service that restarts often from
    // repeating the warning.
    if (!toldNoLog_) {
        toldNoLog_ = true;
        say(Level::warning, service_.name + "'s output isn't kept: its id can't be part of a log file's name");
    }
    return std::nullopt;
}

Outcome ServiceRunner::trimLog() {
    if (!plainFileNamePart(service_.id)) return Outcome::success();
    Outcome trimmed = ServicePids::trimLog(Paths::serviceLog(service_.id), ServicePids::logCap);
    if (trimmed)
        toldTrimFailed_ = false;
    else if (!std::exchange(toldTrimFailed_, true))
        say(Level::warning, "Couldn't keep " + service_.name + "'s log within its size: " + trimmed.why());
    return trimmed;
}

void ServiceRunner::failToStart(const std::string& message) {
    status.state = ServiceStatus::State::failed;
    status.lastExit = message;
    ++failures_;
    // A failed start waits at least 30 s: failures 1 to 4 would give only 2 to 16 s and are raised
    // to 30, the fifth waits 32 s and later ones 60 s.
    armRestart(std::max(restartDelay(failures_), failedStartPause));
    say(Level::alert, message);
    changed();
}

void ServiceRunner::armRestart(double pause) {
    Date due = now() + pause;
    nextStart_ = due;
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    queue_.after(pause, [weak, due] {
        auto runner = weak.lock();
        // A later arming, a restart or a stop replaced or cleared the date: this timer is stale.
        if (!runner || !runner->service_.enabled || runner->nextStart_ != due) return;
        // A start by another path leaves the date in place, so a matching timer can still find the
        // service running.
        if (runner->isRunning()) return;
        // Cleared before the start, not after: a start that fails arms a new date at once, and
        // clearing that one would leave the service without a next try.
        runner->nextStart_.reset();
        runner->start(true);
    });
}

void ServiceRunner::armWaitRecheck(int token) {
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    queue_.after(waitRecheck, [weak, token] {
        auto runner = weak.lock();
        // This reads through runner without a test, so it may be called only after the null check
        // below.
        auto waiting = [&] {
            return token == runner->waitToken_ && runner->status.state == ServiceStatus::State::waiting;
        };
        if (!runner || !waiting()) return;
        runner->startIfWaiting();
        // start may have launched the service, or found other blockers and armed a recheck under a
        // new token. Only an unchanged wait is armed again here.
        if (waiting()) runner->armWaitRecheck(token);
    });
}

void ServiceRunner::startIfWaiting() {
    if (status.state == ServiceStatus::State::waiting && service_.enabled && !isRunning() && !stopping_) start(true);
}

// A given pid is adopted without a check that it still belongs to this service, so the caller must
// have matched it first. Without a pid, an on-demand service is never launched here: a running
// copy is adopted, or ended(false) reports that nothing ran.
void ServiceRunner::startOrAdopt(std::optional<std::int32_t> pid) {
    if (!service_.enabled) return;
    if (pid) {
        adopt(*pid, true);
        return;
    }
    if (!service_.onDemand) {
        start(true);
        return;
    }
    if (auto copy = findCopy())
        adopt(*copy, false);
    else if (ended)
        ended(false);
}

// ---------------------------------------------------------------------------------------------
// Ends

void ServiceRunner::processExited(std::uint64_t serial, Termination end) {
    if (!process_ || process_->serial != serial) return;  // an old child, replaced or given up
    process_.reset();
    status.pid.reset();
    if (stopping_) {
        status.state = ServiceStatus::State::stopped;
        return;
    }
    std::string code = std::to_string(end.status);
    if (service_.onDemand) {
        status.state = ServiceStatus::State::stopped;
        status.lastExit = "stopped with code " + code;
        say(Level::info,
            service_.name + " stopped (code " + code + "). It runs only when asked, so Tolvar leaves it off.");
        changed();
        if (ended) ended(true);
        return;
    }
    repairEnd("stopped with code " + code, service_.name + " stopped (code " + code + ")");
}

void ServiceRunner::repairEnd(const std::string& lastExit, const std::string& event) {
    // A run longer than 300 s wipes out earlier failures. After four failures, an end at 301 s
    // counts as the first and waits 2 s, while an end at 100 s counts as the fifth and waits 32 s.
    // status.since must therefore still hold the start of the run that ended.
    if (status.since && now() - *status.since > goodRun) failures_ = 0;
    ++failures_;
    ++status.restarts;
    status.lastExit = lastExit;
    double pause = restartDelay(failures_);
    status.state = ServiceStatus::State::restarting;
    armRestart(pause);
    say(Level::warning, event + "; starting again in " + std::to_string(static_cast<long long>(pause)) + " s");
    changed();
}

// ---------------------------------------------------------------------------------------------
// Copies

std::optional<std::int32_t> ServiceRunner::findCopy() {
    if (service_.kind != Service::Kind::command) return std::nullopt;
    if (service_.programName().empty()) return std::nullopt;
    const std::string wanted = ServiceProcesses::shortNameOf(service_.programName());
    ProcessSource& table = *machine_.table;
    const pid_t self = table.selfPid();
    for (pid_t pid : table.pids()) {
        if (pid == self || table.shortName(pid) != wanted) continue;
        if (table.parentPid(pid) == self) continue;  // the helper's own child is never a copy
        // Another user's program of the same name is theirs: watching it would leave the user
        // without the service, and stopping it is not Tolvar's to do.
        if (service_.isRunningCopy(table.commandLine(pid)) && machine_.isUsers(pid)) return pid;
    }
    return std::nullopt;
}

void ServiceRunner::adopt(std::int32_t pid, bool own) {
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    auto watch = processes_.watchExit(pid, [weak, pid] {
        if (auto runner = weak.lock()) runner->adoptedExited(pid);
    });
    adopted_ = Adopted{pid, std::move(watch), own};
    if (own)
        status.adopted.reset();
    else
        status.adopted = true;
    status.state = ServiceStatus::State::running;
    status.pid = pid;
    auto started = machine_.startOf(pid);
    // The process's own start is used where it can be read, so time it ran before the adoption
    // counts towards goodRun.
    status.since = started ? Date{static_cast<double>(*started)} : now();
    std::string p = std::to_string(pid);
    if (own)
        say(Level::info,
            service_.name + " kept running while Tolvar restarted (pid " + p + "); Tolvar carries on with it");
    else
        say(Level::info, service_.name + " was already running outside Tolvar (pid " + p +
                             "). Tolvar watches that copy instead of starting a second one, and starts its own if it "
                             "stops.");
    changed();
    // The process may have ended before the watch was in place. If the watch reports the same end
    // later, adoptedExited finds no adopted process with this pid and ignores it.
    if (!machine_.alive(pid)) adoptedExited(pid);
}

void ServiceRunner::adoptedExited(std::int32_t pid) {
    if (!adopted_ || adopted_->pid != pid) return;
    // Read now because the reset below destroys the record, while the later branches still need to
    // know whose process it was.
    bool own = adopted_->own;
    releaseLater(std::move(adopted_->exit));
    adopted_.reset();
    status.adopted.reset();
    status.pid.reset();
    if (stopping_) {
        status.state = ServiceStatus::State::stopped;
        changed();
        return;
    }
    const std::string outside = "the copy started outside Tolvar stopped";
    if (service_.onDemand) {
        status.state = ServiceStatus::State::stopped;
        status.lastExit = own ? "stopped" : outside;
        say(Level::info, service_.name + " stopped. It runs only when asked, so Tolvar leaves it off.");
        changed();
        if (ended) ended(true);
        return;
    }
    if (own) {
        repairEnd("stopped", service_.name + " stopped");
        return;
    }
    // The end of an outside copy is no failure of a launch made here, so failures_ stays as it is
    // and the start follows without a pause. Passing false keeps it from adopting yet another
    // copy.
    ++status.restarts;
    status.lastExit = outside;
    say(Level::warning, service_.name + " (the copy started outside Tolvar, pid " + std::to_string(pid) +
                            ") stopped; Tolvar starts its own");
    start(false);
}

void ServiceRunner::releaseLater(std::unique_ptr<ServiceProcesses::Watch> watch) {
    if (!watch) return;
    // A watch may be given up from inside its own handler; it is released after that.
    std::shared_ptr<ServiceProcesses::Watch> held(std::move(watch));
    // The empty block exists only to hold the watch until the queue reaches it, after the current
    // handler has returned. A shared_ptr is used because a lambda holding a unique_ptr can't be
    // copied.
    queue_.async([held] {});
}

}  // namespace tolvar
