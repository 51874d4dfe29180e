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
#include "helper/DeviceState.hpp"
#include "helper/FreezeWatch.hpp"
#include "helper/StepKeys.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Outcome.hpp"
#include "platform/ProcessControl.hpp"
#include "relief/AlertGate.hpp"
#include "relief/CalmPlanner.hpp"
#include "relief/FreeChoice.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/HeadsUp.hpp"
#include "relief/HungApp.hpp"
#include "relief/IdleTracker.hpp"
#include "relief/PendingStops.hpp"
#include "relief/Sustained.hpp"
#include "relief/SwapTrend.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/ProcessScanner.hpp"
#include "sampling/Sampler.hpp"
#include "sampling/SelfUsage.hpp"
#include "services/ServiceMachine.hpp"
#include "services/ServicePids.hpp"
#include "sessions/AgentSession.hpp"
#include "status/Event.hpp"
#include "status/Status.hpp"

namespace tolvar {

class SerialQueue;
class TimerSource;
class InstallerWatcher;
class DiskWatcher;
class FdSource;
class ProcessSource;
class SystemSource;
class ServiceProcesses;
class ServiceRunner;
struct FreezePlan;
struct BigModelResult;

// What a notification is, which its icon shows: the summary of something asked for (the state as
// the menu shows it), an alert or a heads-up (needs a look), an urgent alert (something's wrong).
enum class NoticeKind { summary, alert, urgent };

// The helper process's one object. Every method runs on the brain queue, which alone touches
// its state; sources and observers only queue work there.
class Helper {
public:
    using Publish = std::function<void(const Status&, const Config&)>;
    // Posts a desktop notification: the text, with sound, what it is, and the heads-up key it answers.
    using Notify = std::function<void(const std::string& text, bool sound, NoticeKind kind,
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
        // The disk watcher; empty: the live one on its own queues (without a brain queue, one
        // whose work waits for the test to run it and that watches no folders).
        std::shared_ptr<DiskWatcher> disk;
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
    void tick();
    // The memory-pressure source fired (or its 2 s look is due): the level is read again and a
    // change from the last one seen wakes the helper.
    void checkPressure();
    // Runs the step with that key (StepKeys.hpp) now, whatever its timing and setting: for tests.
    void step(const std::string& key);
    bool isDue(const std::string& key, double interval, Date now);

    // ---- requests ----
    void watchCommands();
    void perform(const Command& command, const std::string& asker);
    void handle(const Command& command);
    // The person's answer to an announced action: keep it running, or do it now.
    void answerHeadsUp(const std::string& key, bool keep);
    // The menu's and the hot key's free memory now: its summary is always posted.
    void freeMemoryFromMenu();
    // The desktop's window in front changed: its process, window id and title.
    void noteFrontWindow(std::int32_t pid, std::uint64_t window, const std::string& title);
    // The X11 display went away (the hot key and the front window with it) or came back: the
    // event with the text, and nothing in front while it is gone.
    void noteDisplay(bool up, const std::string& text);
    // The process that shows the desktop's notifications (as the session bus names it), pinned
    // with its start: part of the desktop whatever its name; none when the bus names none.
    void noteNotificationServer(std::optional<ProcessRef> server) { notificationServer_ = server; }
    // Whether a panel shows Tolvar's menu now: answers point to the menu only while it does.
    void noteTray(bool shown) { trayShown_ = shown; }
    // SIGKILL to each process of a stop that is still the same; gives those killed.
    std::map<std::int32_t, std::uint64_t> forceKill(const std::map<std::int32_t, std::uint64_t>& pids);
    // Force quits an app the person chose (that very process), noted with who asked, in one event.
    void forceQuitApp(const ProcessRef& app, const std::string& name, bool notResponding, const std::string& asker);
    // Keeps announced sessions and worktrees for some days, or for good with 0.
    void keepItems(const std::vector<std::string>& ids, std::int64_t days);

    // ---- telling the world ----
    void logEvent(Event::Level level, const std::string& text);
    void sendAlert(const std::string& text, bool sound);
    void noteStopped(const std::string& what, const std::string& why,
                     const std::optional<std::string>& startedBy = std::nullopt);
    void sendUrgent(const std::string& text);
    void saveStatus();
    bool statusSaveDue(Date now) const;
    void publishIfChanged();
    Publish publish;
    Notify notify;  // empty: the events alone
    // Takes a heads-up's notification off the screen once it is over (answered, carried out, or
    // no longer due); empty: nothing was shown.
    std::function<void(const std::string& key)> withdrawHeadsUp;
    // Brings a window to the front (the desktop's, on its own queue); empty: no windows to raise.
    std::function<void(std::int32_t pid, std::uint64_t window)> raiseWindow;
    // Heard after each tick: the desktop looks again for what may have come free (the hot key
    // another program held); empty: nothing to look for.
    std::function<void()> afterTick;
    // Shows the urgent panel with the message (which posts its one critical notification);
    // empty: an urgent alert is a critical notification alone.
    std::function<void(const std::string& message)> showUrgent;

    // ---- the user's services ----
    // Stops what an earlier helper left running that may not run on; gives what to adopt (id to pid).
    std::map<std::string, std::int32_t> leftoverServices();
    void syncRunners();
    // Switches services on or off in the configuration (saved) and hands them to their runners,
    // those switched off first; `why` defaults to who asked.
    void setServices(const std::vector<std::pair<std::string, bool>>& changes, const std::optional<std::string>& why);

    // ---- announced actions, stops, tidying soon ----
    // The warn-then-act cycle of one automatic action: true when it is to be carried out now.
    bool headsUpStep(const std::string& key, const std::string& what, const std::string& why, const std::string& verb,
                     bool actNow);
    // The announcement under the key is over: its notification goes.
    void headsUpOver(const std::string& key);
    // Remembers a stop and follows it up at once.
    void addPendingStop(const std::map<std::int32_t, std::uint64_t>& starts, const std::string& name,
                        const std::string& reason, const std::string& said, bool alert);
    // Carries out a freeze plan (stops, shut-downs, slowing), announcing first unless actNow;
    // gives what was done, as phrases, in order.
    std::vector<std::string> carryOutFreezePlan(const FreezePlan& plan, const std::string& reason, bool actNow);
    // Announces new items of the kind, stores them as its tidying-soon list, and gives the ids of
    // the due items announced at least a day ago. Without `soon` the due items are the ones shown.
    std::set<std::string> tidySoonRound(TidySoon::Item::Kind kind, const std::vector<TidySoon::Item>& due,
                                        const std::optional<std::vector<TidySoon::Item>>& soon = std::nullopt);
    // Puts the conversations Claude will delete into the status record and warns about them.
    void checkClaudeCleanup(const std::vector<AgentSession>& sessions);

    // ---- installers in Downloads ----
    // Connects the installer watcher's callbacks to the helper and starts its looks.
    void wireInstallers();
    // A look at installers with the current settings (the report goes when the setting is off).
    void refreshInstallers();

    // ---- the disk ----
    // Connects the disk watcher's callbacks to the helper.
    void wireDisk();
    DiskWatcher& disk() { return *disk_; }

    // ---- read by tests and the entry point ----
    const Status& status() const { return status_; }
    const Config& config() const { return config_; }
    std::int64_t ticks() const { return tick_; }
    const std::map<std::string, std::shared_ptr<ServiceRunner>>& runners() const { return runners_; }
    CacheClearState& cacheClearing();
    ContainerWatchState& containerWatch();
    // Tests, without a brain queue: runs the queued background jobs and takes in their results.
    void runBackgroundWork();

private:
    // ---- the table of steps (Steps.hpp): a new subsystem adds rows, not fields ----
    enum class Phase {
        reading,  // the tick's read
        tick,     // the tick's timed steps, deciding and acting
        round,    // the reading round's later steps, on its reading
    };
    class Step;
    class ReadingStep;
    class HealthStep;
    class DevicesStep;
    class DockerStep;
    class HangsStep;
    class ArchiveStep;
    class FreezeStep;
    class CleanupStep;
    class StaleStep;
    class BigAIStep;
    class LowDiskStep;
    class DiskStep;
    void makeSteps();
    // Runs the due steps of the phase in table order; true when any ran.
    bool walk(Phase phase, Date now);
    bool runDue(Step& step, Date now);
    void runStep(const std::string& key, const std::function<void()>& step);
    template <class S>
    S& step();
    template <class S>
    const S& step() const;
    // What the reading round hands its later steps.
    struct Round {
        SystemSample reading;
        FreezeRisk risk = FreezeRisk::none;
        std::set<std::int32_t> alive;
        Date at{0};
    };
    Round round_;

    // ---- the tick's steps, as the Parts name them; each runs its row of the table ----
    void readingRound();
    void healthStep();
    void devicesStep();
    void dockerStep();
    void hangsStep();
    void pendingStopsStep();
    void archiveStep();
    void freezeStep();
    void cleanupStep();
    void staleStep();
    void refreshFreeChoices();
    void bigAIStep();
    void lowDiskStep();
    void diskStep();

    // ---- timing and the tick's edges ----
    void wake(const std::string& reason);
    bool markWoken(const std::string& reason);
    // Before the steps: the system's changes, the own priority, settings changed on disk, the pause.
    void beginTick();
    // After them: the next reading's interval, the services' rows, the status saved and published.
    void endTick(bool sampled, bool watching, Date now);
    void rereadConfig();
    bool isPaused() const;
    bool isWatching();
    void setTimerInterval(int seconds);
    void profileReport();
    void flushMetrics();
    void noticeSystemChanges();
    Date now() const { return clock_(); }
    void saveConfig();

    // ---- requests ----
    void takeCommands();
    using RequestHandler = void (Helper::*)(const Command&);
    static const std::map<Command::Kind, RequestHandler>& requestTable();
    void keepWatchingCommands();
    void noteSpool(const Outcome& usable);
    void noteConfigRead(const Outcome& read);
    // At start, settings that did not read: the defaults are in force, and which of them act.
    void noteDefaultsInForce(const std::string& why);
    // Names the keys of "config.json" Tolvar doesn't know, once for each set of them.
    void noteUnknownKeys();
    // Names what a "config.json" without a "setup" section turns on, once for each set of them.
    void noteNoSetup();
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
    void onKeepRunning(const Command& c);
    void onStopNow(const Command& c);
    void onArchive(const Command& c);
    void onRestore(const Command& c);
    void onClaudeKeepLonger(const Command& c);
    void onFreeNow(const Command& c);
    void onStopWork(const Command& c);
    void onStopAIServer(const Command& c);
    void onStopSession(const Command& c);
    void onForceStop(const Command& c);
    void onKeepFor(const Command& c);
    void onKeepAllSoon(const Command& c);
    void onStopLeftover(const Command& c);
    void onShutDown(const Command& c);
    void onDeleteSimulator(const Command& c);
    void onDeleteDeviceSupport(const Command& c);
    void onClean(const Command& c);
    void onDockerClear(const Command& c);
    void onDockerStart(const Command& c);
    void onInstallers(const Command& c);
    void onMeasureDisk(const Command& c);
    void onClearWorktreeBuilds(const Command& c);
    void onRemoveWorktrees(const Command& c);
    void onDeleteGrowth(const Command& c);
    void onClearCheckpoints(const Command& c);
    void pauseFor(std::int64_t minutes);

    // ---- the reading round ----
    void updateTools(Date now);
    void markActiveDay(Date now);
    void idleServers(const std::vector<Program>& big, Date now);
    void stopIdleServer(const Program& program, double idleHours);
    void takeActivityPoint(Date now);

    // ---- calming ----
    void calmStep(const SystemSample& reading, const std::set<std::int32_t>& alive, Date now);
    void coolNow();
    // Slowing and putting back through the process seam; the on-disk list follows every change.
    Outcome slowDown(std::int32_t pid);
    Outcome putBack(std::int32_t pid);
    bool mayActOn(std::int32_t pid);
    void saveSlowed();
    void putBackEarlierSlowed();
    // status.calmed and status.slowedNow from what the helper holds slowed.
    void refreshSlowedRows();

    // ---- the user's services ----
    // At start, and once settings that could not be read at start read again: leftovers are
    // adopted or stopped, then the runners made. While the settings do not read, nothing runs anew.
    void takeUpServices();
    void servicesChanged();
    void saveServicePids();
    void offWatch(const std::vector<std::string>& ids, bool stop);
    // Tells which services were turned on or off, and forgets the list.
    void noteToggles();
    std::vector<std::string> serviceNames(const std::vector<std::string>& ids) const;
    static std::map<std::string, Service> servicesByID(const std::vector<Service>& services);
    bool serviceRunning(const std::string& id) const;
    bool serviceUp(const std::string& id);
    // The status rows of the runners of the configured services, in configuration order.
    void refreshServiceRows();
    std::vector<std::string> runnerBlockers(const Service& service);
    void runnerEnded(const std::string& id, bool ran);
    // Rotates the logs of services that no longer have a runner; never deletes one.
    // Trims the logs of services no runner keeps; `failing` holds those whose failure was told.
    void trimLeftoverServiceLogs(std::set<std::string>& failing);
    // Each service's memory and CPU, and other running copies of its program, into its row.
    void measureServices();
    void findOtherCopies();

    // ---- coding sessions and the day's notice before tidying ----
    void saveTidySoon();
    void finishInterruptedArchives();
    // Every announced tidy-up, earliest due first; absent when there is none.
    std::optional<std::vector<TidySoon::Item>> tidySoonList() const;

    // ---- announced actions and stops ----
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
    // One of the desktop's own programs (display server, shell, panel, notification server,
    // sound, …): never stopped, slowed or offered, whatever the settings say.
    bool isDesktopPart(std::int32_t pid);
    // The desktop's own processes as this reading finds them, each pinned with its start.
    void pinDesktopParts();
    // The programs without the desktop's own: what may be offered, suggested or slowed.
    std::vector<Program> withoutDesktop(const std::vector<Program>& programs);
    void sayStop(const std::string& text, bool alert);
    // A program row for a pid with the given figures: its name, starter and app flag.
    Program programFor(std::int32_t pid, double gb, double cpuPercent);

    // ---- memory guards, the freeze plan, freeing memory ----
    // The memory guards of the reading round: stops the programs over the user's limits.
    void memoryGuards(const SystemSample& reading);
    // Puts back what was slowed for memory or on request once the machine has been calm a while.
    void calmAgain(const SystemSample& reading, FreezeRisk risk, const std::set<std::int32_t>& alive);
    // " Left open and unused: …" of the first two stale items that are not windows, or "".
    std::string leftOpenText() const;
    // Kills the processes of a stuck stop that holds the pid.
    void forceStop(std::int32_t pid);
    // Free memory now: the strongest freeze plan at once, told in one alert.
    void freeMemoryNow();
    std::vector<FreeChoice> buildFreeChoices();
    // " To free more, …": the first choices, each with the way that exists to stop it here.
    std::string freeMoreText(const std::vector<FreeChoice>& choices) const;
    void stopWork(const std::vector<std::int32_t>& pids);
    // Those of the pids that still name the processes offered (by their starts, when given).
    std::vector<std::int32_t> stillOffered(const std::vector<std::int32_t>& pids,
                                           const std::vector<std::uint64_t>& starts);
    void stopAIServer(std::int32_t pid);
    void stopSession(std::int32_t pid);
    // The name of the service whose process this is, or whose process started it.
    std::optional<std::string> serviceOwning(std::int32_t pid);
    // Who asked for the request being handled, and memory's state at the last reading:
    // "asked from X while memory was tight".
    std::string askedWhile() const;
    // Processes freeing memory never stops: the helper, apps, coding sessions, terminals, editors.
    bool isUntouchable(std::int32_t pid);

    // ---- devices, the container engine, cache clearing ----
    // The kind of device whose window is in front (an emulator's), if any.
    std::optional<DeviceKind> frontDevice();
    // A device in front is in use by hand: its use, and when its window was last in front.
    void noteDeviceInFront(DeviceKind kind, Date at);
    // "the Android emulator (Pixel_7)": the kind's label with the running devices' names.
    std::string deviceWhat(DeviceKind kind) const;
    // Shuts the devices of a kind down on the work queue, and says so with the reason.
    void shutDownDevice(DeviceKind kind, const std::string& why);
    // Empties the listed rebuildable caches on the work queue; nothing while one clearing runs.
    void clearCaches(const std::string& why);
    // Clears the container engine's build cache and untagged images.
    void clearDocker(const std::string& why);
    // Starts the engine and the given containers (or those still down) again.
    void startDockerAgain(bool userAsked, const std::optional<std::vector<DockerContainer>>& containers);
    void setDeviceNames(std::map<DeviceKind, std::vector<std::string>> names);
    void containersPolled(const std::optional<std::vector<DockerContainer>>& listing);
    void dockerAnswered(std::optional<std::pair<std::int64_t, std::int64_t>> counts, std::optional<DockerDisk> disk);
    // Runs `job` on a background queue; `job` gives what to do back on the brain queue.
    void inBackground(bool containers, std::function<std::function<void()>()> job);

    // ---- the disk ----
    void stopDisk();
    static std::shared_ptr<DiskWatcher> newDiskWatcher(const std::shared_ptr<SerialQueue>& brain);

    // ---- installers in Downloads ----
    void stopInstallers();
    static std::shared_ptr<InstallerWatcher> newInstallerWatcher(const std::shared_ptr<SerialQueue>& brain);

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
    // GB and CPU of a process in the last pass; both 0 when it is not in it.
    std::pair<double, double> passFigures(std::int32_t pid) const;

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
    std::optional<ProcessRef> notificationServer_;
    std::map<std::int32_t, std::uint64_t> desktopParts_;  // pid -> start, pinned at each reading
    bool trayShown_ = false;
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
    ServiceMachine services_;  // no launcher: no services (no brain queue to watch them on)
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
    FreezeWatch freeze_;
    std::function<bool(std::int32_t, double)> answers_;
    // The steps in table order; their jobs on the background queues end first.
    std::vector<std::unique_ptr<Step>> steps_;
    BackgroundQueues background_;

    std::shared_ptr<InstallerWatcher> installers_;
    std::shared_ptr<DiskWatcher> disk_;
    std::unique_ptr<TimerSource> installersTimer_;  // looks again between the disk's rounds

    std::unique_ptr<TimerSource> timer_;
    std::unique_ptr<FdSource> commandWatch_;
    std::optional<FileInfo> commandFolder_;        // "commands" as it was when last watched
    std::optional<std::string> spoolRefusal_;      // why the spool is refused, once said
    std::optional<std::string> configUnreadable_;  // why "config.json" could not be read, while so
    std::vector<std::string> unknownKeysTold_;     // the unknown keys of "config.json" last named
    std::vector<std::string> noSetupTold_;         // what its missing "setup" section turns on, as last told
    std::unique_ptr<FdSource> pressureWatch_;
    std::unique_ptr<TimerSource> pressureTimer_;  // reads the level when no trigger can be set
    int pressureLevel_ = -1;                      // the last levels seen; -1 before the first look
    bool displayGone_ = false;                    // the X11 display went away and is not back
    int thermalLevel_ = -1;
};

// A warning about the helper's own priority, or nothing; undoes a background priority first.
std::optional<std::string> checkOwnPriority();
// The modification time of a file, or nothing when it cannot be examined.
std::optional<Date> configFileDate(const std::string& path);
// CPU seconds of the calling thread.
double threadCPUSeconds();

}  // namespace tolvar
