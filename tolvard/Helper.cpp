/*
 * Runs the background helper: a timer, a memory pressure trigger and a watch on the commands
 * folder all call into one object on the same serial queue, so its state is kept without locks.
 * Each tick picks up changed settings, ends a pause that has run out, takes a reading when one is
 * due, then saves and publishes the status. A reading fills status_ first, and the alerts, the
 * slowing of programs and the metrics work from it. Construct, then start, then stop, which puts
 * slowed programs back to normal priority.
 */
#include "Helper.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/AutoPause.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/KeepRules.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/TimerSource.hpp"
#include "platform/LiveSystemSource.hpp"
#include "platform/PressureTrigger.hpp"
#include "relief/Alerts.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/Notices.hpp"
#include "relief/ReadingInterval.hpp"
#include "sampling/ActivityHistory.hpp"
#include "sampling/Background.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

namespace {
constexpr long long eventLogCap = 5'000'000;
constexpr long long metricsCap = 3'000'000;
// Bounds only the list inside the status; the event log on disk has its own, larger limit.
constexpr size_t eventsKept = 60;

std::string levelWord(Event::Level level) { return std::string(enumText(level)); }

// Outside text (process names, titles) never breaks a log line.
std::string oneLine(const std::string& text) { return Notices::oneLine(text); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Building, starting, stopping

Helper::Helper(std::shared_ptr<SerialQueue> queue, Clock clock)
    : queue_(std::move(queue)), clock_(std::move(clock)), status_(clock_()) {
    Date started = now();
    config_ = Config::load(Paths::config());
    pausedUntil_ = AutoPause::load(Paths::pausedUntil(), started);
    activeDays_ = ActiveDays::load(Paths::activeDays());
    // Only the variable's presence counts, so even an empty value turns profiling on.
    profiling_ = std::getenv("TOLVAR_PROFILE") != nullptr;
    // Slowing a program is only allowed when it can be put back afterwards.
    canRestore_ = canRestorePriority();
}

Helper::~Helper() = default;

// The folders must exist before the watch is placed on one of them. watchCommands also carries out
// requests that were already waiting, so their events come before "Tolvar started". Without a
// queue there is no timer or watch, and nothing here calls tick.
void Helper::start() {
    Paths::ensure();
    watchCommands();
    // Remembered so that the first tick doesn't take the settings just loaded for changed ones.
    configDate_ = configFileDate(Paths::config());
    logEvent(Event::Level::info, "Tolvar started");
    if (!canRestore_) logEvent(Event::Level::warning, backgroundUnavailableReason());
    lastRun_["archive"] = now() - 1200;

    // Memory pressure and heat wake the helper at once.
    if (queue_) {
        // A negative result means there is no trigger; noticeSystemChanges then compares pressure
        // levels at each tick instead.
        int pressure = openMemoryPressureTrigger();
        if (pressure >= 0) {
            pressureWatch_ = std::make_unique<FdSource>(*queue_, pressure, FdSource::priority, true);
            pressureWatch_->setHandler([this](unsigned) { wake("memory pressure"); });
            pressureWatch_->resume();
        }
        timer_ = std::make_unique<TimerSource>(*queue_);
        timer_->setHandler([this] { tick(); });
        // Fires at once, then every 2 seconds with a quarter of that as leeway, until a tick
        // chooses its own pace through setTimerInterval.
        timer_->schedule(0, 2, 0.5);
        timer_->resume();
    }
}

// Programs slowed by the planner or by request are in planner_.calmed, those from coolNow in
// slowedNow_; the set restores a pid found in both just once. This must come before exit, because
// a priority outlives the helper that changed it.
void Helper::stop() {
    logEvent(Event::Level::info, "Tolvar stopping");
    std::set<std::int32_t> slowed;
    for (const auto& [pid, entry] : planner_.calmed) slowed.insert(pid);
    for (const auto& [pid, name] : slowedNow_) slowed.insert(pid);
    for (auto pid : slowed) setBackground(pid, false);
    flushMetrics();
    status_.save(Paths::status());
}

void Helper::wake(const std::string& reason) {
    if (!markWoken(reason)) return;
    tick();
}

// Accepts one wake-up in five seconds: after one at 100, another at 104 is refused and one at 105
// accepted. Forgetting the last sample time is what makes the next isDue("sample") true, whatever
// the interval.
bool Helper::markWoken(const std::string& reason) {
    Date t = now();
    if (t - lastWoken_ < 5) return false;
    lastWoken_ = t;
    lastRun_.erase("sample");
    status_.readingEverySeconds = 10;
    if (profiling_) std::printf("PROFILE woke: %s\n", reason.c_str());
    return true;
}

void Helper::noticeSystemChanges() {
    // Linux announces no thermal change (and, without a pressure trigger, no pressure change):
    // each tick compares the levels with the last ones it saw, which costs a few small reads.
    LiveSystemSource live;
    int thermal = static_cast<int>(live.thermal());
    // Calls markWoken and not wake, because this already runs inside tick and wake would start a
    // second one; the sample check later in the same tick sees the cleared time. A negative stored
    // level means there is nothing to compare with yet.
    if (thermalLevel_ >= 0 && thermal != thermalLevel_) markWoken("heat");
    thermalLevel_ = thermal;
    if (pressureWatch_) return;
    // A pressure that can't be read counts as normal.
    int pressure = static_cast<int>(live.memoryPressure().value_or(MemoryPressure::normal));
    if (pressureLevel_ >= 0 && pressure != pressureLevel_) markWoken("memory pressure");
    pressureLevel_ = pressure;
}

// ---------------------------------------------------------------------------------------------
// The tick

void Helper::tick() {
    double cpuStart = profiling_ ? threadCPUSeconds() : 0;
    noticeSystemChanges();
    ++tick_;
    status_.wakeups = tick_;

    // Logged only when the text differs from the last tick's. A note that stays is logged once;
    // one that goes away and returns is logged again.
    auto note = checkOwnPriority();
    if (note && note != lastPriorityNote_) logEvent(Event::Level::warning, *note);
    lastPriorityNote_ = note;

    // The date is a cheap first test, and only a new one leads to a load. A file saved again with
    // the same content logs nothing, and a missing file leaves the current settings in force.
    if (auto fileDate = configFileDate(Paths::config()); fileDate && fileDate != configDate_) {
        configDate_ = fileDate;
        Config fresh = Config::load(Paths::config());
        if (!(fresh == config_)) {
            logEvent(Event::Level::info, "Settings changed");
            config_ = std::move(fresh);
        }
    }

    Date t = now();
    // Set but no longer active means the time has run out. The file is cleared too, so a restart
    // doesn't load the old pause.
    if (pausedUntil_ && !isPaused()) {
        pausedUntil_.reset();
        AutoPause::save(std::nullopt, Paths::pausedUntil());
        logEvent(Event::Level::info, "The pause is over: automatic actions are back on");
    }

    status_.pausedUntil = pausedUntil_;
    if (headsUp_.pending.empty()) status_.headsUp.reset();
    else status_.headsUp = headsUp_.list();

    bool watching = isWatching();

    bool sampled = false;
    // Uses the interval worked out after the previous reading, or the 10 seconds set by markWoken.
    if (isDue("sample", status_.readingEverySeconds, t)) {
        runStep("sample", [this] { readingRound(); });
        sampled = true;
    }

    // Only a new reading can change the pace, so this waits until readingRound has filled status_
    // and the short swap trend.
    if (sampled) status_.readingEverySeconds = readingInterval(status_, swapShort_.growthGB(), watching, config_);

    int interval = 10;
    // While someone is watching, each tick saves and the next comes in 2 seconds. Otherwise the
    // file is written only after a reading, and only if statusSaveDue agrees.
    if (watching) {
        runStep("save", [this] { saveStatus(); });
        flushMetrics();
        interval = 2;
    } else if (sampled && statusSaveDue(t)) {
        runStep("save", [this] { saveStatus(); });
    }

    publishIfChanged();
    setTimerInterval(interval);

    if (profiling_) {
        costs_["step"] += threadCPUSeconds() - cpuStart;
        profileReport();
    }
}

// A true answer also records the run, so ask only when the step will follow. The one second of
// slack allows for a timer that fires a little early: with an interval of 10, a step is due from 9
// seconds on. A key that was never run, or was erased, is due at once.
bool Helper::isDue(const std::string& key, double interval, Date t) {
    auto it = lastRun_.find(key);
    if (it != lastRun_.end() && t - it->second < interval - 1) return false;
    lastRun_[key] = t;
    return true;
}

// Steps nest: the time of "sample" includes the indented steps such as "  scan", so the figures in
// a report must not be added up.
void Helper::runStep(const std::string& key, const std::function<void()>& step) {
    if (!profiling_) {
        step();
        return;
    }
    double before = threadCPUSeconds();
    step();
    costs_[key] += threadCPUSeconds() - before;
}

bool Helper::isPaused() const { return AutoPause::active(pausedUntil_, now()); }

// The watching file works as a heartbeat: a date less than 6 seconds old means someone is looking,
// and a missing file means nobody is. The answer is kept for 2 seconds because one tick may ask
// several times.
bool Helper::isWatching() {
    Date t = now();
    if (t - watchingChecked_.first >= 2) {
        auto date = configFileDate(Paths::watching());
        watchingChecked_ = {t, date && t - *date < 6};
    }
    return watchingChecked_.second;
}

// An unchanged interval is left alone, since scheduling again on every tick would restart the
// countdown. The leeway is a quarter of the interval, so 2.5 seconds for 10.
void Helper::setTimerInterval(int seconds) {
    if (seconds == timerSeconds_ || !timer_) return;
    timerSeconds_ = seconds;
    timer_->schedule(seconds, seconds, seconds * 0.25);
}

// Clearing the sums makes each report cover only the time since the one before.
void Helper::profileReport() {
    if (!isDue("profile", 60, now())) return;
    std::string joined;
    for (const auto& [key, seconds] : costs_) {  // a map: ascending text order
        if (!joined.empty()) joined += ", ";
        joined += format("%@ %.1f ms", key, seconds * 1000);
    }
    std::printf("PROFILE %s\n", joined.c_str());
    costs_.clear();
}

// ---------------------------------------------------------------------------------------------
// Events, alerts, the status file

void Helper::logEvent(Event::Level level, const std::string& rawText) {
    // Event texts carry names and titles from other programs: one line each, always.
    std::string text = oneLine(rawText);
    // Newest first, so the resize drops the oldest: the 61st event pushes out the first.
    Event event{now(), level, text};
    status_.events.insert(status_.events.begin(), event);
    if (status_.events.size() > eventsKept) status_.events.resize(eventsKept);
    appendLine(isoDate(event.at) + " [" + levelWord(level) + "] " + text, Paths::events(), eventLogCap);
    std::printf("[%s] %s\n", levelWord(level).c_str(), text.c_str());
    // Output to a pipe or file is buffered; without the flush a line could appear much later.
    std::fflush(stdout);
}

void Helper::sendAlert(const std::string& text, bool sound) {
    (void)sound;  // notifications come with the notifier; until then the event is the alert
    logEvent(Event::Level::alert, text);
}

void Helper::sendUrgent(const std::string& text) { logEvent(Event::Level::alert, text); }

// The essentials are kept with the time so that statusSaveDue can tell whether anything that
// matters has changed since.
void Helper::saveStatus() {
    Date t = now();
    status_.updated = t;
    status_.save(Paths::status());
    lastSave_ = {t, status_.essentials()};
}

// Even when nothing essential changes, the file is written again after 119 seconds, so its
// `updated` date doesn't stand still for long.
bool Helper::statusSaveDue(Date t) const {
    if (t - lastSave_.first >= 119) return true;
    return status_.essentials() != lastSave_.second;
}

// The update time and the wake-up count differ at nearly every tick, so both are blanked in the
// copy used for comparing; otherwise every tick would publish. The receiver still gets the real
// status_. published_ is set before the call, so a nested call finds nothing new.
void Helper::publishIfChanged() {
    Status copy = status_;
    copy.updated = Date{-1e12};
    copy.wakeups.reset();
    if (published_ && published_->first == copy && published_->second == config_) return;
    published_ = std::make_pair(std::move(copy), config_);
    if (publish) publish(status_, config_);
}

// Points that have piled up go out in a single append, joined by newlines, which saves opening the
// file for each one.
void Helper::flushMetrics() {
    if (pendingMetrics_.empty()) return;
    std::string joined;
    for (size_t i = 0; i < pendingMetrics_.size(); ++i) {
        if (i) joined += '\n';
        joined += pendingMetrics_[i];
    }
    appendLine(joined, Paths::metrics(), metricsCap);
    pendingMetrics_.clear();
}

// Taking the new date at once keeps the next tick from treating the helper's own write as an
// outside edit.
void Helper::saveConfig() {
    config_.save(Paths::config());
    configDate_ = configFileDate(Paths::config());
}

// ---------------------------------------------------------------------------------------------
// Requests

void Helper::watchCommands() {
    // Non-blocking, so the loop that empties the descriptor ends when no events are left and
    // doesn't stall the queue.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    // A file renamed in, or closed after writing: never one still being written.
    if (inotify_add_watch(fd, Paths::commands().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(fd);
        return;
    }
    if (queue_) {
        commandWatch_ = std::make_unique<FdSource>(*queue_, fd, FdSource::readable, true);
        // The events themselves are thrown away, as takeCommands looks through the folder anyway.
        // They must still be read, or the descriptor would stay readable.
        commandWatch_->setHandler([this, fd](unsigned) {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            takeCommands();
        });
        commandWatch_->resume();
    } else {
        ::close(fd);
    }
    // Runs after the watch is in place: a request that arrives in between is found by this look or
    // announced by an event, so none slips past.
    takeCommands();
}

// Each request is handled under its own asker's name, which events may quote; the name is then set
// back. The status is saved once for the whole batch, and not at all when the folder held no
// request.
void Helper::takeCommands() {
    auto requests = Command::take(Paths::commands());
    if (requests.empty()) return;
    for (const auto& taken : requests) {
        asker_ = taken.requester ? *taken.requester : "an older copy of Tolvar or a script";
        handle(taken.command);
    }
    asker_ = "Tolvar";
    saveStatus();
    publishIfChanged();
}

// The way in for requests that don't come through the folder. Unlike takeCommands it doesn't save
// the status itself, so some changes reach the file only with a later save.
void Helper::perform(const Command& command, const std::string& asker) {
    asker_ = asker;
    handle(command);
    asker_ = "Tolvar";
    publishIfChanged();
}

// Callers set asker_ beforehand, since some events name it, and publish afterwards. A branch that
// must reach the disk at once saves for itself.
void Helper::handle(const Command& c) {
    using K = Command::Kind;
    switch (c.kind) {
        case K::calm: {
            if (!canRestore_) {
                logEvent(Event::Level::warning, "Couldn't slow down " + oneLine(programName(c.pid)) + ": " +
                                                    backgroundUnavailableReason());
                return;
            }
            // When the priority can't be changed, nothing is recorded, so no row claims a program
            // was slowed that wasn't.
            if (!setBackground(c.pid, true)) return;
            std::string name = oneLine(programName(c.pid));
            planner_.manual(c.pid, name, true);
            refreshCalmedRows();
            logEvent(Event::Level::info, "Slowed down " + name + " (background priority)");
            return;
        }
        case K::uncalm: {
            // The result doesn't matter, since the program may have ended. It has to leave both
            // records, or stop would try to restore it again.
            setBackground(c.pid, false);
            planner_.manual(c.pid, "", false);
            slowedNow_.erase(c.pid);
            refreshCalmedRows();
            logEvent(Event::Level::info, "Put " + oneLine(programName(c.pid)) + " back to normal priority");
            return;
        }
        case K::coolNow:
            coolNow();
            return;
        case K::keep: {
            auto& keep = config_.agents.keep;
            // Removing before adding keeps the list free of duplicates and puts the newest last:
            // keeping "a" in [a, b] gives [b, a].
            keep.erase(std::remove(keep.begin(), keep.end(), c.text), keep.end());
            keep.push_back(c.text);
            saveConfig();
            return;
        }
        case K::unkeep: {
            auto& keep = config_.agents.keep;
            keep.erase(std::remove(keep.begin(), keep.end(), c.text), keep.end());
            saveConfig();
            return;
        }
        // The reading happens right here and not at the next tick. Noting the time afterwards
        // starts the interval anew, so that tick doesn't repeat the work.
        case K::refresh:
            lastRun_.erase("sample");
            readingRound();
            lastRun_["sample"] = now();
            flushMetrics();
            return;
        case K::pause:
            pauseFor(c.number);
            return;
        case K::resume:
            if (!pausedUntil_) return;
            pausedUntil_.reset();
            AutoPause::save(std::nullopt, Paths::pausedUntil());
            status_.pausedUntil.reset();
            logEvent(Event::Level::info, "Automatic actions are back on");
            saveStatus();
            return;
        case K::away: {
            // The number is in days: 3 becomes 259,200 seconds from now.
            double until = now().seconds + static_cast<double>(c.number) * 86400;
            config_.agents.awayUntil = until;
            saveConfig();
            logEvent(Event::Level::info, "Away mode until " + KeepRules::day(until) + " (asked from " + asker_ +
                                             "): no session is archived and no worktree removed on its own until "
                                             "a couple of days after");
            return;
        }
        case K::back:
            // Zero or less means away mode was never on, so there is nothing to save or log.
            if (config_.agents.awayUntil <= 0) return;
            config_.agents.awayUntil = 0;
            saveConfig();
            logEvent(Event::Level::info, "Away mode is off (asked from " + asker_ + ")");
            return;
        default:
            // Parsed, but what it asks for is not part of this helper yet.
            logEvent(Event::Level::info, "Tolvar can't carry out the request \"" + c.fileName() + "\" (asked from " +
                                             asker_ + ") yet, so it was dropped");
            return;
    }
}

// Zero, negative numbers and 1 all give one minute, and longestMinutes is the upper limit; 90
// becomes 5400 seconds. A new pause replaces a running one, even if it ends sooner. It is stored
// in a file that the constructor loads, so it outlasts a restart.
void Helper::pauseFor(std::int64_t minutes) {
    std::int64_t m = minutes >= 2 ? minutes : 1;
    m = std::min<std::int64_t>(m, AutoPause::longestMinutes);
    Date t = now();
    Date until = t + static_cast<double>(m) * 60;
    pausedUntil_ = until;
    AutoPause::save(until, Paths::pausedUntil());
    status_.pausedUntil = until;
    logEvent(Event::Level::info, "Paused automatic actions " + AutoPause::untilWords(until, t) +
                                     ": nothing is stopped or cleared on its own until then");
    saveStatus();
}

// Works from the rows of the last reading, without taking a new one, and tries at most three
// programs.
void Helper::coolNow() {
    std::vector<std::string> parts;
    int taken = 0;
    for (const auto& row : status_.topCPU) {
        if (taken == 3) break;
        if (row.cpuPercent < 30 || slowedNow_.count(row.pid) || planner_.calmed.count(row.pid)) continue;
        // An entry matches anywhere in the name, in upper or lower case: "term" spares "Terminal".
        bool never = std::any_of(config_.calm.never.begin(), config_.calm.never.end(),
                                 [&](const std::string& n) { return containsIgnoringCase(row.name, n); });
        if (never) continue;
        // Counted before the attempt, so a program that can't be slowed still uses up one of the
        // three places, and a less busy one isn't slowed in its stead.
        ++taken;
        if (!canRestore_ || !setBackground(row.pid, true)) continue;
        slowedNow_[row.pid] = row.name;
        parts.push_back(format("%@ (%.0f%%)", oneLine(row.name), row.cpuPercent));
    }
    // Rebuilt from the whole map, so programs slowed by earlier requests stay in the list.
    status_.slowedNow.clear();
    for (const auto& [pid, name] : slowedNow_) {
        Program p;
        p.pid = pid;
        p.name = name;
        status_.slowedNow.push_back(p);
    }
    if (!parts.empty()) {
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
        logEvent(Event::Level::alert, "Slowed down " + joined +
                                          ". They keep working, just slower, and go back to normal once the Mac "
                                          "is calm.");
    } else {
        bool hot = status_.system.thermal > Thermal::fair;
        logEvent(Event::Level::alert, format("Nothing is busy enough to slow down. CPU is at %.0f%%, and the Mac is %@.",
                                             status_.system.cpuPercent, hot ? "hot" : "cool"));
    }
}

// ---------------------------------------------------------------------------------------------
// The reading round

void Helper::readingRound() {
    // The order matters: the sample and the scan go into status_ before the alerts, calmStep and
    // the activity point read them from there.
    SystemSample reading;
    runStep("  stats", [&] { reading = sampler_.sample(); });
    ScanResult scan;
    runStep("  scan", [&] { scan = scanner_.scanAll(6, config_.agents.idleMinGB); });
    Date t = now();

    status_.system = reading;
    status_.topMemory = scan.memory;
    status_.topCPU = scan.cpu;
    // Two trends get the same values: the longer one feeds the alerts and the status, the short
    // one the freeze risk and the reading interval.
    swapTrend_.add(reading.swapUsedGB, t);
    swapShort_.add(reading.swapUsedGB, t);
    status_.swapTrendGB = swapTrend_.growthGB();

    markActiveDay(t);

    auto own = me_.read();
    status_.helperCPUPercent = own.cpuPercent;
    status_.helperMemoryMB = own.memoryMB;

    // Measures how long the CPU has stayed at or above the alert level, so that an alert can
    // depend on duration and not on a single peak.
    double cpuHighFor = cpuHigh_.update(reading.cpuPercent >= config_.alerts.cpuPercent, t);
    FreezeRisk risk = freezeRisk(reading, swapShort_.growthGB(), config_);
    auto raised = alerts(reading, swapTrend_.growthGB(), cpuHighFor, status_.topMemory, status_.topCPU,
                         config_.alerts);
    for (const auto& sent : passReadingAlerts(gate_, raised, reading, risk, config_, t)) {
        if (sent.urgent) sendUrgent(sent.alert.text);
        else sendAlert(sent.alert.text, false);
    }

    // Taken from the scan just made, so calmStep can tell which slowed programs have ended.
    std::set<std::int32_t> alive;
    for (const auto& row : scanner_.lastPass()) alive.insert(row.pid);
    calmStep(reading, alive, t);

    status_.idleBig.clear();
    for (const auto& program : scan.big) {
        if (program.isApp) continue;
        // A program with no known idle time counts as idle for 0.
        status_.idleBig.push_back(IdleProgram{program, idle_.idleFor(program.pid, t).value_or(0)});
    }

    runStep("  tools", [&] { updateTools(t); });

    for (const char* prefix : {"ai:", "leftover:"}) {
        for (const auto& lapsed : headsUp_.lapse(prefix, dueNow_))
            logEvent(Event::Level::info, "Not stopping " + lapsed.what +
                                             " for now: it's busy again, it ended, or automatic actions are paused");
    }
    // Cleared only after both prefixes have been checked against it, so the next round starts with
    // nothing due.
    dueNow_.clear();

    takeActivityPoint(t);
}

void Helper::markActiveDay(Date t) {
    // Days spent away don't count as active. An awayUntil of 0 lies in the past and lets every day
    // through.
    if (t.seconds < config_.agents.awayUntil) return;
    // Linux gives no reliable idle time without a desktop session: the machine counts as in use.
    if (activeDays_.mark(t)) activeDays_.save(Paths::activeDays());
}

void Helper::updateTools(Date t) {
    status_.tools = toolIdle_.update(groupTools(scanner_.knownTools(0.05)), config_.agents.idleCPUPercent, t);
}

// The planner decides and this carries it out, then brings the planner's records into line with
// what really happened.
void Helper::calmStep(const SystemSample& reading, const std::set<std::int32_t>& alive, Date t) {
    auto plan = planner_.plan(reading, status_.topCPU, alive, config_.calm, t);
    for (const auto& program : plan.calm) {
        // Without the right to put a program back, nothing is slowed on the helper's own.
        if (!canRestore_ || !setBackground(program.pid, true)) {
            // The planner already lists the program as slowed; without this it would be shown as
            // such and later "restored".
            planner_.calmed.erase(program.pid);
            continue;
        }
        sendAlert(format("%@ was using %.0f%% CPU while the Mac %@. Moved it to background priority to cool down; "
                         "it keeps working, just slower.",
                         oneLine(program.name), program.cpuPercent,
                         reading.thermal < Thermal::serious ? "was busy" : "ran hot"),
                  false);
    }
    for (auto pid : plan.restore) {
        // An ended program has no priority to put back, and its name can no longer be looked up
        // for the event.
        if (!alive.count(pid)) continue;
        setBackground(pid, false);
        logEvent(Event::Level::info,
                 "The Mac is calm again; put " + oneLine(programName(pid)) + " back to normal priority");
    }
    refreshCalmedRows();
}

void Helper::refreshCalmedRows() {
    status_.calmed.clear();
    for (const auto& [pid, entry] : planner_.calmed) {  // a map: ascending pid
        Program p;
        p.pid = pid;
        p.name = entry.name;
        status_.calmed.push_back(p);
    }
}

void Helper::takeActivityPoint(Date t) {
    // At most one point a minute, however often readings come. takeWriters is called only past
    // this check, when its result will be used.
    if (t - lastMetrics_ < 60) return;
    lastMetrics_ = t;
    auto writers = scanner_.takeWriters(8, 0.05);
    ActivityHistory::Point point;
    point.at = t;
    point.cpu = status_.system.cpuPercent;
    point.memoryGB = status_.system.memoryUsedGB;
    point.swapGB = status_.system.swapUsedGB;
    point.diskFreeGB = status_.system.diskFreeGB;
    point.diskRealGB = status_.system.diskRealFreeGB;
    point.thermal = status_.system.thermal;
    if (!status_.topCPU.empty())
        point.cpuTop = ActivityHistory::Top{status_.topCPU.front().name, status_.topCPU.front().cpuPercent};
    if (!status_.topMemory.empty())
        point.memoryTop = ActivityHistory::Top{status_.topMemory.front().name, status_.topMemory.front().gb};
    point.diskWriters.emplace();  // an empty list when nobody wrote
    for (size_t i = 0; i < writers.size() && i < 3; ++i)
        point.diskWriters->push_back(ActivityHistory::Top{writers[i].name, writers[i].gb});
    if (auto line = encode(point)) pendingMetrics_.push_back(*line);
    // Points wait in memory until there are ten, about ten minutes' worth, to keep disk writes
    // few. Someone watching, or a machine under strain, gets them written at once.
    if (pendingMetrics_.size() > 9 || isWatching() || underStrain(status_, swapShort_.growthGB(), config_))
        flushMetrics();
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> checkOwnPriority() {
    pid_t self = getpid();
    if (isBackground(self)) {
        setBackground(self, false);
        // Reads the state back instead of relying on the call's result, so the note tells what is
        // really the case.
        if (isBackground(self)) return std::string("Tolvar is running at background priority and couldn't undo it");
        return std::string("Tolvar was put at background priority; undone");
    }
    // getpriority may return -1 as a real value, so only errno, cleared beforehand, tells a
    // failure from a nice level.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice > 0)
        return "Tolvar is running at a lower priority (nice " + std::to_string(nice) +
               "); restarting it from the Tolvar app fixes this";
    return std::nullopt;
}

std::optional<Date> configFileDate(const std::string& path) { return lastModified(path); }

// Counts the calling thread only, so a difference is meaningful only between two calls on the same
// thread. If the clock can't be read the result is 0.
double threadCPUSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tolvar
