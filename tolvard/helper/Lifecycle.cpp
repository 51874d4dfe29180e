#include "helper/Helper.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "disk/DiskWatcher.hpp"
#include "foundation/AutoPause.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Steps.hpp"
#include "platform/HangProbe.hpp"
#include "platform/LiveProcessControl.hpp"
#include "platform/PressureTrigger.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/TimerSource.hpp"
#include "relief/ReadingInterval.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "services/ConnectionLog.hpp"
#include "services/LiveServiceProcesses.hpp"
#include "services/ServiceRunner.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Building, starting, stopping

namespace {

// The readers over the given sources, or over the live ones when none is given.
Sampler samplerOver(std::shared_ptr<SystemSource> source, const Helper::Clock& clock) {
    if (source) return Sampler(std::move(source), clock);
    return Sampler();
}

ProcessScanner scannerOver(std::shared_ptr<ProcessSource> source) {
    if (source) return ProcessScanner(std::move(source));
    return ProcessScanner();
}

}  // namespace

Helper::Helper(std::shared_ptr<SerialQueue> queue, Seams seams)
    : queue_(std::move(queue)),
      clock_(std::move(seams.clock)),
      control_(seams.control ? std::move(seams.control) : std::make_shared<LiveProcessControl>()),
      status_(clock_()),
      sampler_(samplerOver(std::move(seams.system), clock_)),
      scanner_(scannerOver(std::move(seams.processes))) {
    Date started = now();
    Config::Loaded loaded = Config::load(Paths::config());
    config_ = std::move(loaded.config);
    if (!loaded.read) configUnreadable_ = loaded.read.why();
    pausedUntil_ = AutoPause::load(Paths::pausedUntil(), started);
    activeDays_ = ActiveDays::load(Paths::activeDays());
    tidySoon_ = TidySoon::load(Paths::tidySoon());
    profiling_ = std::getenv("TOLVAR_PROFILE") != nullptr;
    // Slowing a program is only allowed when it can be put back afterwards.
    canRestore_ = control_->mayRestore().ok();
    answers_ = seams.answers ? std::move(seams.answers) : programAnswers;
    installers_ = seams.installers ? std::move(seams.installers) : newInstallerWatcher(queue_);
    disk_ = seams.disk ? std::move(seams.disk) : newDiskWatcher(queue_);
    // The services read the same process table as the reading round and act through the same control.
    services_ = ServiceMachine{std::move(seams.services), scanner_.source(), control_};
    if (!services_.launcher && queue_) services_.launcher = std::make_shared<LiveServiceProcesses>(*queue_, *control_);
    makeSteps();
}

// The table of steps, in the order each phase walks them.
void Helper::makeSteps() {
    auto row = [this](Phase phase, const char* key, const char* costKey, double interval, Step::Body body) {
        steps_.push_back(std::make_unique<Step>(phase, key, costKey, interval, std::move(body)));
    };
    steps_.push_back(std::make_unique<ReadingStep>());

    steps_.push_back(std::make_unique<HealthStep>());
    steps_.push_back(std::make_unique<DevicesStep>());
    steps_.push_back(std::make_unique<DockerStep>());
    steps_.push_back(std::make_unique<HangsStep>());
    row(Phase::tick, steps::pendingStops, nullptr, 0, [](Helper& h) { h.pendingStopsStep(); });
    steps_.push_back(std::make_unique<ArchiveStep>());

    row(Phase::round, steps::tools, steps::tools, 0, [](Helper& h) { h.updateTools(h.round_.at); });
    steps_.push_back(std::make_unique<FreezeStep>());
    steps_.push_back(std::make_unique<CleanupStep>());
    steps_.push_back(std::make_unique<StaleStep>());
    row(Phase::round, steps::freeChoices, steps::freeChoices, 0, [](Helper& h) { h.refreshFreeChoices(); });
    steps_.push_back(std::make_unique<BigAIStep>());
    steps_.push_back(std::make_unique<DiskStep>());
    steps_.push_back(std::make_unique<LowDiskStep>());
}

Helper::Helper(std::shared_ptr<SerialQueue> queue) : Helper(std::move(queue), Seams{}) {}

Helper::~Helper() = default;

void Helper::start() {
    Paths::ensure();
    watchCommands();
    configDate_ = configFileDate(Paths::config());
    logEvent(Event::Level::info, "Tolvar started");
    // Processes are acted on only when they are this user's: as root, that is every program root
    // runs, the system's own services among them.
    if (::geteuid() == 0)
        logEvent(Event::Level::warning,
                 "Tolvar runs as root, so it may slow down and stop the programs root runs, the system's services "
                 "among them, as the settings allow; other users' programs it leaves alone. Run it as your own "
                 "user to have it look after your programs");
    if (configUnreadable_) noteDefaultsInForce(*configUnreadable_);
    noteUnknownKeys();
    noteNoSetup();
    if (auto restore = control_->mayRestore(); !restore) logEvent(Event::Level::warning, restore.why());
    putBackEarlierSlowed();
    finishInterruptedArchives();
    takeUpServices();
    disk_->startFolders(60);
    wireDisk();
    disk_->finishCutShortEmptying();
    wireInstallers();
    lastRun_[steps::archive] = now() - 1200;

    // Memory pressure and heat wake the helper at once.
    if (queue_) {
        int pressure = openMemoryPressureTrigger();
        if (pressure >= 0) {
            // The trigger says memory stalled, not that the level changed (and some kernels fire
            // it with no stall at all): the level is read again, and only a change wakes.
            checkPressure();
            pressureWatch_ = std::make_unique<FdSource>(*queue_, pressure, FdSource::priority, true);
            pressureWatch_->setHandler([this](unsigned) { checkPressure(); });
            pressureWatch_->resume();
        } else {
            // No trigger this kernel or user may set: the level is looked at every 2 s instead,
            // whatever the tick's interval.
            pressureTimer_ = std::make_unique<TimerSource>(*queue_);
            pressureTimer_->setHandler([this] { checkPressure(); });
            pressureTimer_->schedule(2, 2, 0.5);
            pressureTimer_->resume();
        }
        timer_ = std::make_unique<TimerSource>(*queue_);
        timer_->setHandler([this] { tick(); });
        timer_->schedule(0, 2, 0.5);
        timer_->resume();
    }
}

void Helper::stop() {
    logEvent(Event::Level::info, "Tolvar stopping");
    stopInstallers();
    stopDisk();
    // The services keep running; the next helper adopts them from the pid file.
    saveServicePids();
    for (const auto& slowed : control_->slowed()) (void)control_->setBackground(slowed.process, false);
    saveSlowed();
    flushMetrics();
    ConnectionLog::shared().flush(now());
    (void)status_.save(Paths::status());  // the process ends here: nobody is left to tell
}

void Helper::wake(const std::string& reason) {
    if (!markWoken(reason)) return;
    tick();
}

bool Helper::markWoken(const std::string& reason) {
    Date t = now();
    if (t - lastWoken_ < 5) return false;
    lastWoken_ = t;
    lastRun_.erase(steps::sample);
    status_.readingEverySeconds = 10;
    if (profiling_) std::printf("PROFILE woke: %s\n", reason.c_str());
    return true;
}

void Helper::noticeSystemChanges() {
    // Linux announces no thermal change: each tick compares the state with the last one it saw,
    // through the sampler's own source (a few small reads of /sys).
    int thermal = static_cast<int>(sampler_.source().thermal());
    if (thermalLevel_ >= 0 && thermal != thermalLevel_) markWoken("heat");
    thermalLevel_ = thermal;
    // Nor does it announce that "commands" was removed or replaced.
    keepWatchingCommands();
}

void Helper::checkPressure() {
    SystemSource& system = sampler_.source();
    system.beginReading();
    int pressure = static_cast<int>(system.memoryPressure().value_or(MemoryPressure::normal));
    bool changed = pressureLevel_ >= 0 && pressure != pressureLevel_;
    pressureLevel_ = pressure;
    if (changed) wake("memory pressure");
}

// ---------------------------------------------------------------------------------------------
// The tick

void Helper::tick() {
    double cpuStart = profiling_ ? threadCPUSeconds() : 0;
    beginTick();
    Date t = now();
    bool watching = isWatching();
    bool sampled = walk(Phase::reading, t);  // read
    walk(Phase::tick, t);                    // decide and act
    endTick(sampled, watching, t);           // write
    if (profiling_) {
        costs_["step"] += threadCPUSeconds() - cpuStart;
        profileReport();
    }
}

void Helper::beginTick() {
    runStep(steps::changes, [this] { noticeSystemChanges(); });
    ++tick_;
    status_.wakeups = tick_;

    auto note = checkOwnPriority();
    if (note && note != lastPriorityNote_) logEvent(Event::Level::warning, *note);
    lastPriorityNote_ = note;

    rereadConfig();

    if (pausedUntil_ && !isPaused()) {
        pausedUntil_.reset();
        // A file left behind holds an end in the past, which the next start takes for no pause.
        (void)AutoPause::save(std::nullopt, Paths::pausedUntil());
        logEvent(Event::Level::info, "The pause is over: automatic actions are back on");
    }

    status_.pausedUntil = pausedUntil_;
    if (headsUp_.pending.empty())
        status_.headsUp.reset();
    else
        status_.headsUp = headsUp_.list();
}

void Helper::rereadConfig() {
    auto fileDate = configFileDate(Paths::config());
    if (!fileDate || fileDate == configDate_) return;
    configDate_ = fileDate;
    Config::Loaded fresh = Config::load(Paths::config());
    noteConfigRead(fresh.read);
    if (fresh.read) {
        noteUnknownKeys();
        noteNoSetup();
    }
    // Settings that do not read change nothing: a typo must not stop every service (the
    // defaults have none). What runs goes on as it is until the file reads again.
    if (fresh.read && !(fresh.config == config_)) {
        logEvent(Event::Level::info, "Settings changed");
        bool installersChanged = fresh.config.tidy.installers != config_.tidy.installers;
        config_ = std::move(fresh.config);
        if (installersChanged) refreshInstallers();
        if (!servicesOnHold_) syncRunners();
    }
    if (fresh.read && servicesOnHold_) takeUpServices();
}

void Helper::endTick(bool sampled, bool watching, Date t) {
    if (sampled)
        status_.readingEverySeconds = readingInterval(status_.strainFigures(), swapShort_.growthGB(),
                                                      status_.leftoverCountdownRunning(), watching, config_);
    // The services' rows as their runners keep them.
    refreshServiceRows();

    int interval = 10;
    if (watching) {
        runStep(steps::save, [this] { saveStatus(); });
        flushMetrics();
        interval = 2;
    } else if (sampled && statusSaveDue(t)) {
        runStep(steps::save, [this] { saveStatus(); });
    }

    publishIfChanged();
    setTimerInterval(interval);
    if (afterTick) afterTick();
}

bool Helper::walk(Phase phase, Date t) {
    bool ran = false;
    for (auto& step : steps_)
        if (step->phase == phase) ran = runDue(*step, t) || ran;
    return ran;
}

bool Helper::runDue(Step& step, Date t) {
    if (!step.enabled(*this)) {
        step.off(*this);
        return false;
    }
    step.watch(*this);
    if (step.timed() && !isDue(step.key, step.interval(*this), t)) return false;
    if (step.costKey)
        runStep(step.costKey, [&] { step.run(*this); });
    else
        step.run(*this);
    return true;
}

void Helper::step(const std::string& key) {
    for (auto& each : steps_)
        if (key == each->key || (each->costKey && key == each->costKey)) return each->run(*this);
    throw std::invalid_argument("no step \"" + key + "\"");
}

bool Helper::isDue(const std::string& key, double interval, Date t) {
    auto it = lastRun_.find(key);
    if (it != lastRun_.end() && t - it->second < interval - 1) return false;
    lastRun_[key] = t;
    return true;
}

void Helper::runStep(const std::string& key, const std::function<void()>& step) {
    double before = profiling_ ? threadCPUSeconds() : 0;
    // A step that fails says so with its key; the tick goes on with the next step.
    try {
        step();
    } catch (const std::exception& e) {
        logEvent(Event::Level::warning, format("The step \"%@\" failed: %@", trimmed(key), e.what()));
    } catch (...) {
        logEvent(Event::Level::warning, format("The step \"%@\" failed", trimmed(key)));
    }
    if (profiling_) costs_[key] += threadCPUSeconds() - before;
}

bool Helper::isPaused() const { return AutoPause::active(pausedUntil_, now()); }

bool Helper::isWatching() {
    Date t = now();
    if (t - watchingChecked_.first >= 2) {
        auto date = configFileDate(Paths::watching());
        watchingChecked_ = {t, date && t - *date < 6};
    }
    return watchingChecked_.second;
}

void Helper::setTimerInterval(int seconds) {
    if (seconds == timerSeconds_ || !timer_) return;
    timerSeconds_ = seconds;
    timer_->schedule(seconds, seconds, seconds * 0.25);
}

void Helper::profileReport() {
    if (!isDue(steps::profile, 60, now())) return;
    std::string joined;
    for (const auto& [key, seconds] : costs_) {  // a map: ascending text order
        if (!joined.empty()) joined += ", ";
        joined += format("%@ %.1f ms", key, seconds * 1000);
    }
    std::printf("PROFILE %s\n", joined.c_str());
    costs_.clear();
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> checkOwnPriority() {
    pid_t self = getpid();
    if (isBackground(self)) {
        if (!leaveBackgroundOwn()) return std::string("Tolvar is running at background priority and couldn't undo it");
        return std::string("Tolvar was put at background priority; undone");
    }
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice > 0)
        return "Tolvar is running at a lower priority (nice " + std::to_string(nice) + "); restarting it fixes this";
    return std::nullopt;
}

std::optional<Date> configFileDate(const std::string& path) { return lastModified(path); }

double threadCPUSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tolvar
