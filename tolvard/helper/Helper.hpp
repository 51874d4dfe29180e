#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/TidySoon.hpp"
#include "foundation/ActiveDays.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/DeviceKind.hpp"
#include "helper/FreezeWatch.hpp"
#include "helper/DeviceState.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Outcome.hpp"
#include "platform/ProcessControl.hpp"
#include "relief/AlertGate.hpp"
#include "relief/FreeChoice.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/CalmPlanner.hpp"
#include "relief/HeadsUp.hpp"
#include "relief/HungApp.hpp"
#include "relief/QuietTracker.hpp"
#include "relief/IdleTracker.hpp"
#include "relief/PendingStops.hpp"
#include "relief/Sustained.hpp"
#include "relief/SwapTrend.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/ProcessScanner.hpp"
#include "sampling/Sampler.hpp"
#include "sampling/SelfUsage.hpp"
#include "services/ServicePids.hpp"
#include "sessions/AgentSession.hpp"
#include "status/Event.hpp"
#include "status/Status.hpp"
#include "helper/BigModelWatch.hpp"
#include "helper/HangChecks.hpp"
#include "helper/LeftoverWatch.hpp"

namespace tolvar {

class SerialQueue;
class TimerSource;
class InstallerWatcher;
class FdSource;
class ProcessSource;
class SystemSource;
class ServiceProcesses;
class ServiceRunner;
struct FreezePlan;

// The helper process's one object. Every method runs on the brain queue, which alone touches
// its state; sources and observers only queue work there.
class Helper {
public:
    using Publish = std::function<void(const Status&, const Config&)>;
    // Posts a desktop notification: the text, with sound, urgent, and the heads-up key it answers.
    using Notify = std::function<void(const std::string& text, bool sound, bool urgent,
                                      const std::optional<std::string>& headsUp)>;
    using Clock = std::function<Date()>;

    // Where the helper reads the time and the system from, and what it acts on processes with.
    // Each left empty is the live one; tests give their own (a clock they move by hand, a system
    // or process table they write, a recording process control).
    struct Seams {
        Clock clock = Date::now;
        std::shared_ptr<ProcessControl> control;
        std::shared_ptr<SystemSource> system;
        std::shared_ptr<ProcessSource> processes;
        // The user's services' processes; the live one needs the brain queue.
        std::shared_ptr<ServiceProcesses> services;
        // Whether a program answers within the seconds (the hang probe).
        std::function<bool(std::int32_t pid, double seconds)> answers;
        // The watch over installers in Downloads; empty: the live one on its own queue.
        std::shared_ptr<InstallerWatcher> installers;
    };

    // Reads the configuration, the pause and the days of use. `queue` is the brain queue the
    // sources deliver on (none in tests: no timer, no watches).
    Helper(std::shared_ptr<SerialQueue> queue, Seams seams);
    explicit Helper(std::shared_ptr<SerialQueue> queue);  // the live seams
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void start();
    void stop();
    void wake(const std::string& reason);
    void tick();

    // ---- steps and their timing ----
    bool isDue(const std::string& key, double interval, Date now);
    void runStep(const std::string& key, const std::function<void()>& step);
    bool isPaused() const;
    bool isWatching();
    void setTimerInterval(int seconds);
    void profileReport();

    // ---- telling the world ----
    void logEvent(Event::Level level, const std::string& text);
    void sendAlert(const std::string& text, bool sound);
    void noteStopped(const std::string& what, const std::string& why,
                     const std::optional<std::string>& startedBy = std::nullopt);
    void sendUrgent(const std::string& text);
    void saveStatus();
    bool statusSaveDue(Date now) const;
    void publishIfChanged();
    void flushMetrics();

    // ---- requests ----
    void watchCommands();
    void takeCommands();
    void perform(const Command& command, const std::string& asker);
    void handle(const Command& command);
    using RequestHandler = void (Helper::*)(const Command&);
    static const std::map<Command::Kind, RequestHandler>& requestTable();

    // ---- the reading round ----
    void readingRound();

    // ---- the user's services ----
    // Stops what an earlier helper left running that may not run on; gives what to adopt (id to pid).
    std::map<std::string, std::int32_t> leftoverServices();
    // At start, and once settings that could not be read at start read again: leftovers are
    // adopted or stopped, then the runners made. While the settings do not read, nothing runs anew.
    void takeUpServices();
    void syncRunners();
    void servicesChanged();
    void saveServicePids();
    // Switches services on or off in the configuration (saved) and hands them to their runners,
    // those switched off first; `why` defaults to who asked.
    void setServices(const std::vector<std::pair<std::string, bool>>& changes, const std::optional<std::string>& why);
    void offWatch(const std::vector<std::string>& ids, bool stop);
    // Tells which services were turned on or off, and forgets the list.
    void noteToggles();
    std::vector<std::string> serviceNames(const std::vector<std::string>& ids) const;
    static std::map<std::string, Service> servicesByID(const std::vector<Service>& services);
    bool serviceRunning(const std::string& id) const;
    bool serviceUp(const std::string& id);
    const std::map<std::string, std::shared_ptr<ServiceRunner>>& runners() const { return runners_; }
    // ---- coding sessions and the day's notice before tidying ----
    void saveTidySoon();
    void archiveStep();
    void finishInterruptedArchives();
    // Announces new items of the kind, stores them as its tidying-soon list, and gives the ids of
    // the due items announced at least a day ago. Without `soon` the due items are the ones shown.
    std::set<std::string> tidySoonRound(TidySoon::Item::Kind kind, const std::vector<TidySoon::Item>& due,
                                        const std::optional<std::vector<TidySoon::Item>>& soon = std::nullopt);
    // Every announced tidy-up, earliest due first; absent when there is none.
    std::optional<std::vector<TidySoon::Item>> tidySoonList() const;
    // Puts the conversations Claude will delete into the status record and warns about them.
    void checkClaudeCleanup(const std::vector<AgentSession>& sessions);

    // ---- announced actions and stops ----
    // The warn-then-act cycle of one automatic action: true when it is to be carried out now.
    bool headsUpStep(const std::string& key, const std::string& what, const std::string& why,
                     const std::string& verb, bool actNow);
    // SIGTERM through the process seam to each pid still holding the process it names now; gives
    // the pids asked, with the starts that identify them.
    std::map<std::int32_t, std::uint64_t> askToStop(const std::vector<std::int32_t>& pids);
    // SIGTERM to chosen processes: a process group as a whole where the last pass shows only
    // members that may go (`unsafe` names those that may not) and a look right before the signal
    // still shows just those, all the user's own and none a session's; else one by one. Gives
    // every process asked, with the start that identifies it.
    std::map<std::int32_t, std::uint64_t> stopChosen(const std::vector<std::int32_t>& chosen,
                                                     const std::function<bool(std::int32_t)>& unsafe);
    // Whether that very process (pid and start) still runs.
    bool stillSame(std::int32_t pid, std::uint64_t start);
    // Remembers a stop and follows it up at once.
    void addPendingStop(const std::map<std::int32_t, std::uint64_t>& starts, const std::string& name,
                        const std::string& reason, const std::string& said, bool alert);
    void sayStop(const std::string& text, bool alert);
    // The person's answer to an announced action: keep it running, or do it now.
    void answerHeadsUp(const std::string& key, bool keep);
    void pendingStopsStep();

    // Carries out a freeze plan (stops, shut-downs, slowing), announcing first unless actNow;
    // gives what was done, as phrases, in order.
    std::vector<std::string> carryOutFreezePlan(const FreezePlan& plan, const std::string& reason, bool actNow);
    // A program row for a pid with the given figures: its name, starter and app flag.
    Program programFor(std::int32_t pid, double gb, double cpuPercent);
    // "the Android emulator (Pixel_7)": the kind's label with the running devices' names.
    std::string deviceWhat(DeviceKind kind) const;
    // Shuts the devices of a kind down on the work queue, and says so with the reason.
    void shutDownDevice(DeviceKind kind, const std::string& why);

    // ---- devices, the container engine, cache clearing ----
    // Empties the listed rebuildable caches on the work queue; nothing while one clearing runs.
    void clearCaches(const std::string& why);
    // Clears the container engine's build cache and untagged images.
    void clearDocker(const std::string& why);
    // Starts the engine and the given containers (or those still down) again.
    void startDockerAgain(bool userAsked, const std::optional<std::vector<DockerContainer>>& containers);
    // Tests, without a brain queue: runs the queued background jobs and takes in their results.
    void runBackgroundWork();
    CacheClearState& cacheClearing() { return caches_; }
    ContainerWatchState& containerWatch() { return containers_; }

    // ---- installers in Downloads ----
    // Connects the installer watcher's callbacks to the helper and starts its looks.
    void wireInstallers();
    // A look at installers with the current settings (the report goes when the setting is off).
    void refreshInstallers();
    InstallerWatcher& installerWatcher() { return *installers_; }
    void stopInstallers();
    static std::shared_ptr<InstallerWatcher> newInstallerWatcher(const std::shared_ptr<SerialQueue>& brain);

    // ---- the tick's timed steps, each in its own file ----
    void healthStep();
    void devicesStep();
    void dockerStep();
    void hangsStep();

    // ---- hangs, session leftovers, stale work, big AI models ----
    // Announces the stop of one leftover; true when it may be stopped now.
    bool leftoverHeadsUp(const SessionChild& child);
    // Whether a process is a known coding agent, editor or browser (their windows are followed).
    bool isWindowTool(std::int32_t pid);
    // The running apps, in pass order, without the helper itself.
    std::vector<std::int32_t> regularApps();
    void updateHangs(const std::vector<std::int32_t>& apps, const std::set<std::int32_t>& stuck,
                     const std::set<std::int32_t>& answeredNow);
    Program hungProgram(std::int32_t pid);
    void reportHang(std::int32_t pid);
    HungApp hungRow(std::int32_t pid);
    void bigAIReport(const BigModelResult& result);
    // ---- service health ----
    // Rotates the logs of services that no longer have a runner; never deletes one.
    void trimLeftoverServiceLogs();
    // Each service's memory and CPU, and other running copies of its program, into its row.
    void measureServices();
    void findOtherCopies();

    // ---- the reading round's later steps, each in its own file ----
    void freezeStep(const SystemSample& reading, FreezeRisk risk, const std::vector<Program>& topMemory,
                    const std::set<std::int32_t>& alive);
    void cleanupStep();
    void staleStep();
    void refreshFreeChoices();
    void bigAIStep(const SystemSample& reading);
    void lowDiskStep(const SystemSample& reading);

    // ---- read by tests and the entry point ----
    Publish publish;
    Notify notify;  // empty: the events alone
    // Brings a window to the front (the desktop's, on its own queue); empty: no windows to raise.
    std::function<void(std::int32_t pid, std::uint64_t window)> raiseWindow;
    // The desktop's window in front changed: its process, window id and title.
    void noteFrontWindow(std::int32_t pid, std::uint64_t window, const std::string& title);
    const Status& status() const { return status_; }
    const Config& config() const { return config_; }
    std::int64_t ticks() const { return tick_; }
    int timerSeconds() const { return timerSeconds_; }

private:
    Date now() const { return clock_(); }
    void saveConfig();
    void updateTools(Date now);
    void markActiveDay(Date now);
    void idleServers(const std::vector<Program>& big, Date now);
    void calmStep(const SystemSample& reading, const std::set<std::int32_t>& alive, Date now);
    void coolNow();
    // Slowing and putting back through the process seam; the on-disk list follows every change.
    Outcome slowDown(std::int32_t pid);
    Outcome putBack(std::int32_t pid);
    bool mayActOn(std::int32_t pid);
    void saveSlowed();
    void putBackEarlierSlowed();
    void takeActivityPoint(Date now);
    void pauseFor(std::int64_t minutes);

    // Request handlers, reached through requestTable().
    void onCalm(const Command& c);
    void onUncalm(const Command& c);
    void onCoolNow(const Command& c);
    void onKeep(const Command& c);
    void onUnkeep(const Command& c);
    void onRefresh(const Command& c);
    void onPause(const Command& c);
    void onResume(const Command& c);
    void onAway(const Command& c);
    void onBack(const Command& c);
    void onShowWindow(const Command& c);
    void onAskAccess(const Command& c);
    void onStart(const Command& c);
    void onStop(const Command& c);
    void onRestart(const Command& c);
    void onOffWatch(const Command& c);
    // The status rows of the runners of the configured services, in configuration order.
    void refreshServiceRows();
    std::vector<std::string> runnerBlockers(const Service& service);
    void runnerEnded(const std::string& id);
    void onKeepRunning(const Command& c);
    void onStopNow(const Command& c);
    void onArchive(const Command& c);
    void onRestore(const Command& c);
    void onClaudeKeepLonger(const Command& c);
    // status.calmed and status.slowedNow from what the helper holds slowed.
    void refreshSlowedRows();
    bool markWoken(const std::string& reason);
    void noticeSystemChanges();
    void checkPressure();
    void keepWatchingCommands();
    void noteSpool(const Outcome& usable);
    void noteConfigRead(const Outcome& read);

    std::shared_ptr<SerialQueue> queue_;
    Clock clock_;
    std::shared_ptr<ProcessControl> control_;

    Config config_;
    std::optional<Date> configDate_;
    Status status_;
    Sampler sampler_;
    ProcessScanner scanner_;
    SelfUsage me_;
    SwapTrend swapTrend_{600};
    Sustained cpuHigh_;
    AlertGate gate_;
    CalmPlanner planner_;
    std::int64_t tick_ = 0;
    Date lastMetrics_{-1e12};
    IdleTracker idle_;
    ToolIdle toolIdle_;
    SwapTrend swapShort_{120};
    std::map<std::int32_t, std::string> slowedNow_;
    std::set<std::int32_t> suggestedIdle_;
    std::set<std::string> dueNow_;
    std::string asker_ = "Tolvar";
    std::optional<Date> pausedUntil_;
    HeadsUp headsUp_;
    ActiveDays activeDays_;
    TidySoon tidySoon_;
    std::map<TidySoon::Item::Kind, std::vector<TidySoon::Item>> soonItems_;
    std::optional<std::string> lastPriorityNote_;
    std::optional<std::pair<Status, Config>> published_;
    std::map<std::string, Date> lastRun_;
    int timerSeconds_ = 2;
    Date lastWoken_{-1e12};
    bool profiling_ = false;
    std::map<std::string, double> costs_;
    std::pair<Date, std::vector<std::string>> lastSave_{Date{-1e12}, {}};
    std::pair<Date, bool> watchingChecked_{Date{-1e12}, false};
    std::vector<std::string> pendingMetrics_;
    bool canRestore_ = true;
    std::optional<std::vector<SlowedProcess>> savedSlowed_;  // what the on-disk list holds

    // The user's services: one runner per configured id; what an earlier helper left to adopt
    // (only while the runners are first made); switches to report; the pid file as last written.
    struct Toggle {
        bool on = false;
        std::string name;
        std::string why;
    };
    std::shared_ptr<ServiceProcesses> serviceProcesses_;
    std::map<std::string, std::shared_ptr<ServiceRunner>> runners_;
    std::map<std::string, std::int32_t> resuming_;
    bool servicesOnHold_ = false;  // the settings did not read at start: leftovers wait, untouched
    // While requests taken together are carried out, config.json and tidy-soon.json are written
    // once at the end: each write is a whole rewrite and a flush to disk.
    bool holdingSaves_ = false;
    class SavesHeld {  // holds the saves for a scope, then makes those that came due
    public:
        explicit SavesHeld(Helper& helper);
        ~SavesHeld();
        SavesHeld(const SavesHeld&) = delete;
        SavesHeld& operator=(const SavesHeld&) = delete;

    private:
        Helper& helper_;
    };
    bool configSaveDue_ = false;
    bool tidySoonSaveDue_ = false;
    std::vector<Toggle> toggles_;
    std::vector<ServicePid> lastPids_;

    PendingStops stops_;

    // ---- memory guards, the freeze plan, freeing memory ----
public:
    // The memory guards of the reading round: stops the programs over the user's limits.
    void memoryGuards(const SystemSample& reading);
    // Puts back what was slowed for memory or on request once the machine has been calm a while.
    void calmAgain(const SystemSample& reading, FreezeRisk risk, const std::set<std::int32_t>& alive);
    // " Left open and unused: …" of the first two stale items that are not windows, or "".
    std::string leftOpenText() const;
    // Keeps announced sessions and worktrees for some days, or for good with 0.
    void keepItems(const std::vector<std::string>& ids, std::int64_t days);
    // Kills the processes of a stuck stop that holds the pid.
    void forceStop(std::int32_t pid);
    // SIGKILL to each process of a stop that is still the same; gives those killed.
    std::map<std::int32_t, std::uint64_t> forceKill(const std::map<std::int32_t, std::uint64_t>& pids);
    // Free memory now: the strongest freeze plan at once, told in one alert.
    void freeMemoryNow();
    // The menu's and the hot key's free memory now: its summary is always posted.
    void freeMemoryFromMenu();
    std::vector<FreeChoice> buildFreeChoices();
    void stopWork(const std::vector<std::int32_t>& pids);
    void stopAIServer(std::int32_t pid);
    void stopSession(std::int32_t pid);
    // Processes freeing memory never stops: the helper, apps, coding sessions, terminals, editors.
    bool isUntouchable(std::int32_t pid);

private:
    void onFreeNow(const Command& c);
    void onStopWork(const Command& c);
    void onStopAIServer(const Command& c);
    void onStopSession(const Command& c);
    void onForceStop(const Command& c);
    void onKeepFor(const Command& c);
    void onKeepAllSoon(const Command& c);
    FreezeWatch freeze_;

    // ---- hangs, session leftovers, stale work, big AI models ----
    void stopIdleServer(const Program& program, double idleHours);
    void onStopLeftover(const Command& c);
    // GB and CPU of a process in the last pass; both 0 when it is not in it.
    std::pair<double, double> passFigures(std::int32_t pid) const;
    std::function<bool(std::int32_t, double)> answers_;
    HangChecks hangChecks_;
    LeftoverWatch leftovers_;
    BigModelWatch bigModels_;
    QuietTracker quiet_;

    // ---- service health ----
    std::map<std::string, Date> downSince_;  // service id -> start of its current down spell

    // ---- devices, the container engine, cache clearing ----
    void onShutDown(const Command& c);
    void onDeleteSimulator(const Command& c);
    void onDeleteDeviceSupport(const Command& c);
    void onClean(const Command& c);
    void onDockerClear(const Command& c);
    void onDockerStart(const Command& c);
    void onInstallers(const Command& c);
    void setDeviceNames(std::map<DeviceKind, std::vector<std::string>> names);
    void containersPolled(const std::optional<std::vector<DockerContainer>>& listing);
    void dockerAnswered(std::optional<std::pair<std::int64_t, std::int64_t>> counts, std::optional<DockerDisk> disk);
    // Runs `job` on a background queue; `job` gives what to do back on the brain queue.
    void inBackground(bool containers, std::function<std::function<void()>()> job);
    DeviceWatchState devices_;
    ContainerWatchState containers_;
    CacheClearState caches_;
    BackgroundQueues background_;

    std::shared_ptr<InstallerWatcher> installers_;
    std::unique_ptr<TimerSource> installersTimer_;  // looks again between the disk's rounds

    std::unique_ptr<TimerSource> timer_;
    std::unique_ptr<FdSource> commandWatch_;
    std::optional<FileInfo> commandFolder_;       // "commands" as it was when last watched
    std::optional<std::string> spoolRefusal_;     // why the spool is refused, once said
    std::optional<std::string> configUnreadable_; // why "config.json" could not be read, while so
    std::unique_ptr<FdSource> pressureWatch_;
    std::unique_ptr<TimerSource> pressureTimer_;  // reads the level when no trigger can be set
    int pressureLevel_ = -1;  // the last levels seen; -1 before the first look
    int thermalLevel_ = -1;
};

// A warning about the helper's own priority, or nothing; undoes a background priority first.
std::optional<std::string> checkOwnPriority();
// The modification time of a file, or nothing when it cannot be examined.
std::optional<Date> configFileDate(const std::string& path);
// CPU seconds of the calling thread.
double threadCPUSeconds();

}  // namespace tolvar
