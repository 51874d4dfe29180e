#include "disk/DiskWatcher.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "apps/RunningApps.hpp"
#include "disk/DiskAdvice.hpp"
#include "disk/FolderWatch.hpp"
#include "drill/ChangeTable.hpp"
#include "foundation/Paths.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/ProcFS.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/dispatch/QueuedWork.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

std::shared_ptr<DiskWatcher> DiskWatcher::make(Setup setup) {
    return std::shared_ptr<DiskWatcher>(new DiskWatcher(std::move(setup)));
}

DiskWatcher::DiskWatcher(Setup setup) : setup_(std::move(setup)), off_(std::getenv("TOLVAR_NO_DISK_WATCH") != nullptr) {
    trend_ = DiskTrend::load(DiskTrend::file());
    schedule_.started = setup_.clock();
    if (setup_.brain) {
        queue_ = std::make_shared<SerialQueue>("tolvar.disk");
        drillQueue_ = std::make_shared<SerialQueue>("tolvar.drill");
    } else {
        queue_ = std::make_shared<SerialQueue>("tolvar.disk", SerialQueue::Manual{setup_.dispatchClock});
        drillQueue_ = std::make_shared<SerialQueue>("tolvar.drill", SerialQueue::Manual{setup_.dispatchClock});
    }
    folders_ = std::make_unique<FolderWatch>(setup_.roots ? *setup_.roots : watchedRoots(), ChangeTable::file(),
                                             nullptr, setup_.clock);
    // Opened now, while the path still names the running program: an install over it later (a
    // new file at the same path) leaves this one as it was, so drills keep their worker.
    if (setup_.worker.empty()) ownExecutable_ = ProcessRunner::openOwnExecutable();
}

DiskWatcher::~DiskWatcher() {
    if (ownExecutable_ >= 0) ::close(ownExecutable_);
}

void DiskWatcher::startFolders(double latency) {
    if (!off_) folders_->start(latency);
}

void DiskWatcher::stopFolders() { folders_->stop(); }

void DiskWatcher::finishCutShortEmptying() {
    inQueue(*queue_, [](DiskWatcher& self) -> std::function<void()> {
        FreedesktopTrash trash;
        auto found = TolvarTrash::finishCutShort(trash);
        auto said = DiskAdvice::trashTroubleNotices({}, found);
        if (said.empty()) return nullptr;
        return [watcher = &self, said = std::move(said)] { watcher->tell(said); };
    });
}

void DiskWatcher::stop() {
    stopping_ = true;
    // Long enough for the worktree under way to be removed or set back; a removal that takes
    // longer is left to the next start, which finishes or undoes it from its journal.
    constexpr auto removalGrace = std::chrono::seconds(20);
    bool ended = true;
    std::function<void()> completion;
    {
        std::unique_lock lock(removal_->lock);
        ended = removal_->ended.wait_for(lock, removalGrace, [this] { return !removal_->running; });
        if (ended) completion = std::exchange(removal_->completion, nullptr);
    }
    // The brain queue, which would tell these, runs no more after the stop: told here.
    tellWaiting(shared_from_this(), *removal_);
    if (completion) completion();
    if (!ended) return;  // the process ends without waiting for the disk queue
    queue_->stop();
    drillQueue_->stop();
}

void DiskWatcher::runUntilIdle() {
    for (bool more = true; more;) {
        more = false;
        for (auto* queue : {queue_.get(), drillQueue_.get()})
            if (queue->isManual() && !queue->isStopped()) more = queue->runUntilIdle() > 0 || more;
    }
}

void DiskWatcher::inQueue(SerialQueue& queue, std::function<std::function<void()>(DiskWatcher&)> job, double delay) {
    queueWork<DiskWatcher>(queue, setup_.brain, weak_from_this(), std::move(job), delay);
}

std::vector<DrillRequest::App> DiskWatcher::runningApps() const {
    if (setup_.running) return setup_.running();
    std::vector<DrillRequest::App> apps;
    for (const auto& app : RunningApps::shared().all()) apps.push_back({app.name, app.bundleID});
    return apps;
}

// ---- the brain queue's side ----------------------------------------------------------------------

void DiskWatcher::tick(bool urgent, const Config& config, Date now, double freeGB, double realFreeGB) {
    if (off_) return;
    if (trend_.add(freeGB, now)) (void)trend_.save(DiskTrend::file());  // the next point tries again
    checkDrill(config, now, realFreeGB);
    if (schedule_.roundDue(urgent, firstRoundDelay(), now, realFreeGB)) startRound(config, freeGB, realFreeGB);
}

double DiskWatcher::firstRoundDelay() const { return DiskSchedule::firstRoundDelay(std::getenv("TOLVAR_DISK_DELAY")); }

void DiskWatcher::measureNow(const Config& config, double freeGB, double realFreeGB) {
    Date now = setup_.clock();
    if (auto start = drills_.asked(now)) startDrill(*start, config, realFreeGB);
    if (schedule_.askedRoundDue(now)) startRound(config, freeGB, realFreeGB);
}

void DiskWatcher::noteWriters(const std::vector<std::pair<std::string, double>>& writers, Date now) {
    writers_.note(writers, now);
}

std::vector<DrillRequest::Writer> DiskWatcher::writersSince(Date start) const { return writers_.since(start); }

void DiskWatcher::startRound(const Config& config, double freeGB, double realFreeGB) {
    schedule_.begin();
    ++roundsStarted_;
    Round round;
    round.config = config;
    round.freeGB = freeGB;
    round.realFreeGB = realFreeGB;
    DiskTrend trend = trend_;
    auto apps = runningApps();
    // The cache is written only when a round is filed, and rounds never overlap.
    round.cache = cache_ ? *cache_ : SizeCache{};
    bool loadCache = !cache_;
    inQueue(*queue_,
            [round = std::move(round), trend = std::move(trend), apps = std::move(apps),
             loadCache](DiskWatcher& self) mutable -> std::function<void()> {
                if (loadCache) round.cache = SizeCache::load(SizeCache::file());
                self.roundJob(round, trend, apps);
                // roundJob filled the round in place.
                DiskWatcher* watcher = &self;
                return [watcher, round = std::move(round)]() mutable { watcher->finishRound(std::move(round)); };
            });
}

void DiskWatcher::finishRound(Round round) {
    sessionsSeen(round.sessions);
    roundDone(round.config);
    if (!paused()) {
        double realFree = round.realFreeGB;
        inQueue(*queue_, [realFree](DiskWatcher& self) { return self.housekeepTrash(realFree); });
    }
    cache_ = std::move(round.cache);
    schedule_.filed(setup_.clock(), round.realFreeGB);
    DiskReport report = std::move(round.report);
    report.drill = report_ ? report_->drill : std::nullopt;  // a drill's result outlives rounds
    report_ = std::move(report);
    changed(report_->slim(setup_.clock()));
    afterRound(*report_, round.plan, round.config, round.freeGB, round.realFreeGB);
}

std::function<void()> DiskWatcher::housekeepTrash(double realFreeGB) {
    // Measured on the volume of the person's home folder, where Tolvar's Trash lies.
    std::optional<double> capacityGB;
    if (auto volume = procfs::volumeFigures(Paths::userHome().c_str())) capacityGB = volume->totalBytes / 1073741824.0;
    const double usedPercent = DiskAdvice::usedPercent(capacityGB, realFreeGB);
    FreedesktopTrash trash;
    auto pass = DiskAdvice::housekeep(setup_.clock(), usedPercent, trash);
    if (pass.announce.empty() && pass.emptied.empty() && pass.stuck.empty()) return nullptr;
    auto said = DiskAdvice::trashNotices(pass.announce, pass.emptied, usedPercent);
    for (auto& message : DiskAdvice::trashTroubleNotices(pass.stuck, {})) said.push_back(std::move(message));
    return [this, said = std::move(said)] { tell(said); };
}

}  // namespace tolvar
