#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/BuildFolder.hpp"
#include "cleanup/TidySoon.hpp"
#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"
#include "disk/DiskSchedule.hpp"
#include "disk/DiskTrend.hpp"
#include "disk/DrillTrigger.hpp"
#include "disk/SizeCache.hpp"
#include "disk/TidyPlan.hpp"
#include "disk/WriterBuckets.hpp"
#include "drill/DrillRequest.hpp"
#include "drill/DrillResult.hpp"
#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/AgentTraceIndex.hpp"
#include "sessions/AppSessionIndex.hpp"
#include "status/Event.hpp"
#include "worktrees/WorkCards.hpp"
#include "worktrees/Worktree.hpp"

namespace tolvar {

class DispatchClock;
class FolderWatch;
class SerialQueue;

// The helper's one object for everything that looks at the disk. Fed from the brain queue (a
// reading, the writers, a request to look now), it keeps the free-space trend, starts a look at
// what grew when space falls fast or runs low (a drill, in a worker process of this program), and
// looks at the whole disk now and then (a round) on a queue of its own. Results come back on the
// brain queue, where alone its state and callbacks are touched.
class DiskWatcher : public std::enable_shared_from_this<DiskWatcher> {
public:
    struct Setup {
        // Where results are taken in. Without one (tests) the watcher's queues are manual, run by
        // `runUntilIdle` on the caller's thread on `dispatchClock`, and results are taken in there.
        std::shared_ptr<SerialQueue> brain;
        std::shared_ptr<DispatchClock> dispatchClock;
        std::function<Date()> clock = Date::now;
        // The folders the change watcher watches; none: `watchedRoots()`.
        std::optional<std::vector<std::string>> roots;
        // The drill worker's program (run with the single argument "drill"); empty: this program,
        // from the file it was started from (opened when the watcher is made, so a new file
        // installed at its path since does not stop the drill).
        std::string worker;
        // The drill's time budget in seconds (the worker is ended 15 s after it); none: the
        // request's own.
        std::optional<double> drillSeconds;
        // The running applications; empty: the shared list.
        std::function<std::vector<DrillRequest::App>()> running;
    };

    static std::shared_ptr<DiskWatcher> make(Setup setup);
    ~DiskWatcher();
    DiskWatcher(const DiskWatcher&) = delete;
    DiskWatcher& operator=(const DiskWatcher&) = delete;

    // ---- fed from the brain queue ----
    void tick(bool urgent, const Config& config, Date now, double freeGB, double realFreeGB);
    void measureNow(const Config& config, double freeGB, double realFreeGB);
    void noteWriters(const std::vector<std::pair<std::string, double>>& writers, Date now);
    std::vector<DrillRequest::Writer> writersSince(Date start) const;

    // The folder-change watcher: started with the helper, stopped (and its table saved) with it.
    // With TOLVAR_NO_DISK_WATCH set (benchmarks measure the helper without it) it never starts,
    // and readings start no round or drill: the disk is looked at only when asked.
    void startFolders(double latency);
    void stopFolders();
    // At start: finishes each emptying of the Trash that a crash cut short, and says so once.
    void finishCutShortEmptying();
    FolderWatch& folders() { return *folders_; }
    // Takes no more work; what is queued still runs. A worktree removal job under way ends after
    // the worktree it is at, which is waited for (a while at most), and what it did is told here,
    // before the helper ends.
    void stop();
    // Tests: runs the queued rounds and drills and takes their results in.
    void runUntilIdle();

    // ---- the tidy jobs, started on the brain queue, worked on the disk queue ----
    // Clears the packages and build output of the listed worktrees (none: the finished ones of
    // the latest report).
    void clearWorktreeBuilds(std::optional<std::vector<Worktree>> list, bool byUser);
    // Removes the listed merged worktrees (none: the removable ones of the latest report).
    void removeWorktrees(std::optional<std::vector<Worktree>> list, bool byUser);
    // Deletes what the growth drill found under `id`, after judging it again.
    void deleteGrowth(const std::string& id);
    // Clears the app checkpoint folder `id` unless its app runs.
    void clearCheckpoints(const std::string& id, bool byUser);
    // At start, before any other tidy job: finishes or puts back the worktree removals a stop cut
    // short, and tells what became of them.
    void resumeRemovals();

    // The program a drill runs: its path, and when 0 or more an open descriptor of its file that
    // is run instead of what the path names now.
    struct Worker {
        std::string path;
        int fd = -1;
    };
    // The drill worker run on a request: its result, or nothing when it failed, exited with
    // another status than 0, answered what does not read, or ran past the request's `seconds`
    // plus the grace (then it is ended); `why` then says which.
    static std::optional<DrillResult> runDrillWorker(const DrillRequest& request, const Worker& worker,
                                                     std::string* why);

    // ---- callbacks, called only on the brain queue; nothing until the helper wires them ----
    std::function<void(const std::string&)> alert = [](const std::string&) {};
    std::function<void(Event::Level, const std::string&)> event = [](Event::Level, const std::string&) {};
    std::function<void(const DiskReport&)> changed = [](const DiskReport&) {};
    std::function<void(const Config&)> roundDone = [](const Config&) {};
    std::function<bool()> paused = [] { return false; };
    std::function<std::set<std::string>(const std::vector<TidySoon::Item>&)> tidyGate =
        [](const std::vector<TidySoon::Item>& items) {
            std::set<std::string> all;
            for (const auto& item : items) all.insert(item.id);
            return all;
        };
    std::function<void(const std::vector<AgentSession>&)> sessionsSeen = [](const std::vector<AgentSession>&) {};

    // ---- read on the brain queue ----
    const std::optional<DiskReport>& report() const { return report_; }
    const DiskTrend& trend() const { return trend_; }
    const DiskSchedule& schedule() const { return schedule_; }
    const DrillTrigger& drills() const { return drills_; }
    bool working() const { return jobs_.working; }
    // Rounds and drills started so far.
    int rounds() const { return roundsStarted_; }
    int drillsStarted() const { return drillsStarted_; }
    int workersStarted() const { return workersStarted_; }

private:
    explicit DiskWatcher(Setup setup);

    // What one round found, handed from the disk queue to the brain queue.
    struct Round {
        DiskReport report;
        SizeCache cache;
        TidyPlan plan;
        std::vector<AgentSession> sessions;
        Config config;
        double freeGB = 0;
        double realFreeGB = 0;
    };
    // What travels with a drill.
    struct Drill {
        DrillRequest request;
        DrillTrigger::Cause cause = DrillTrigger::Cause::fall;
        Config config;
        double realFreeGB = 0;
        Date began;
    };

    // ---- rounds (DiskWatcher.cpp, DiskRound.cpp) ----
    double firstRoundDelay() const;
    void startRound(const Config& config, double freeGB, double realFreeGB);
    void roundJob(Round& round, const DiskTrend& trend, const std::vector<DrillRequest::App>& apps);
    void lookAtDisk(Round& round, const DiskTrend& trend, const std::vector<DrillRequest::App>& apps);
    KeepRules keepRules(const Config& config, const std::vector<AppSessionIndex::Entry>& appEntries) const;
    void finishRound(Round round);
    // What follows a filed round: advice and tidy-ups, when there are any to give.
    void afterRound(const DiskReport& report, const TidyPlan& plan, const Config& config, double freeGB,
                    double realFreeGB);
    // What it emptied or will empty soon is told on the brain queue by what it gives back.
    std::function<void()> housekeepTrash(double realFreeGB);

    // ---- the tidy jobs (DiskTidyJobs.cpp) ----
    void tell(const DiskJobs::Messages& messages);
    // Tells what a finished job said, publishes the report it changed and starts what waited.
    void file(DiskJobs::Filed filed);
    // The disk queue's tools on the watcher's clock.
    DiskJobs::Tools diskTools() const;
    // The work of the jobs whose starter already ran (and set `working` where the job keeps it).
    void runClearBuilds(std::vector<Worktree> list, bool byUser);
    void runRemoveWorktrees(std::vector<Worktree> list, bool byUser);
    void runIdleFlutter(std::vector<BuildFolder> folders, double quietHours);

    // ---- drills (DiskDrill.cpp) ----
    void checkDrill(const Config& config, Date now, double realFreeGB);
    void startDrill(const DrillTrigger::Start& start, const Config& config, double realFreeGB);
    void drill(Drill job);
    void fileDrill(const std::optional<DrillResult>& result, const std::string& why, const Drill& job);

    std::vector<DrillRequest::App> runningApps() const;
    // What a job tells as it goes, from the disk queue.
    std::function<void(const DiskJobs::Messages&, const std::string& worktree)> toldAtOnce();
    // Runs `job` on `queue` and what it gives back on the brain queue, both only while the watcher
    // still exists; after `delay` seconds when one is given.
    void inQueue(SerialQueue& queue, std::function<std::function<void()>(DiskWatcher&)> job, double delay = 0);

    // A worktree removal job as the brain queue and the disk queue share it: whether it runs, the
    // removals it told at once and the brain has yet to tell, and its completion until taken.
    struct RemovalHandOver {
        std::mutex lock;
        std::condition_variable ended;
        bool running = false;
        std::vector<std::pair<DiskJobs::Messages, std::string>> toTell;  // with the worktree's path
        std::function<void()> completion;
    };
    // Brain queue: tells the removals waiting in `handOver` (and drops their journals).
    static void tellWaiting(const std::shared_ptr<DiskWatcher>& self, RemovalHandOver& handOver);

    Setup setup_;
    const bool off_;  // TOLVAR_NO_DISK_WATCH
    std::atomic<bool> stopping_ = false;
    std::shared_ptr<RemovalHandOver> removal_ = std::make_shared<RemovalHandOver>();
    std::optional<DiskReport> report_;
    DiskTrend trend_;
    std::optional<SizeCache> cache_;
    // Read and written only on the disk queue.
    std::optional<WorkCards> cards_;
    AppSessionIndex apps_;
    AgentTraceIndex agents_;
    DiskSchedule schedule_;
    // Advice told, the last forecast, waiting removals and whether a tidy job is under way.
    DiskJobs::State jobs_;
    DrillTrigger drills_;
    WriterBuckets writers_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<SerialQueue> drillQueue_;
    std::unique_ptr<FolderWatch> folders_;
    int roundsStarted_ = 0;
    int drillsStarted_ = 0;
    std::atomic<int> workersStarted_ = 0;  // counted on the drill queue
    int ownExecutable_ = -1;               // this program's file, for the drill worker
};

}  // namespace tolvar
