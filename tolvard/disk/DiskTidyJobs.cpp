#include "disk/BuildClearing.hpp"
#include "disk/CheckpointClearing.hpp"
#include "disk/DiskAdvice.hpp"
#include "disk/DiskWatcher.hpp"
#include "disk/FolderSize.hpp"
#include "disk/GrowthDeletion.hpp"
#include "disk/IdleFlutterClearing.hpp"
#include "disk/WorktreeRemoval.hpp"
#include "foundation/Paths.hpp"
#include "foundation/TestPause.hpp"
#include "platform/FreedesktopTrash.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "status/Advisor.hpp"
#include "worktrees/RemovalJournal.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// The tidy jobs: each starter decides on the brain queue, the work deletes on the disk queue, and
// what it did comes back to the brain queue to be told and filed into the report.

DiskJobs::Tools DiskWatcher::diskTools() const {
    auto tools = DiskJobs::Tools::live();
    tools.now = setup_.clock;
    return tools;
}

void DiskWatcher::tell(const DiskJobs::Messages& messages) {
    DiskJobs::tell(
        messages, [this](const std::string& text) { alert(text); },
        [this](const std::string& text) { event(Event::Level::info, text); }, Paths::notices(), setup_.clock());
}

void DiskWatcher::file(DiskJobs::Filed filed) {
    tell(filed.said);
    if (filed.reportChanged && report_) changed(report_->slim(setup_.clock()));
    // Removals that waited for the job were looked at again by its completion; the removal job
    // itself checks the settings and each worktree afresh. None starts once the helper stops.
    if (!filed.removeNext.empty() && !stopping_) removeWorktrees(std::move(filed.removeNext), false);
}

void DiskWatcher::afterRound(const DiskReport& report, const TidyPlan& plan, const Config& config, double freeGB,
                             double realFreeGB) {
    auto decision = DiskAdvice::afterRound({report, plan, config, freeGB, realFreeGB, paused(), setup_.clock()}, jobs_,
                                           tidyGate, Advisor::freesText);
    tell(decision.said);
    for (const auto& id : decision.clearCheckpoints) clearCheckpoints(id, false);
    // The advice already started these jobs: only their work is queued.
    if (decision.clearBuilds) runClearBuilds(std::move(*decision.clearBuilds), false);
    if (decision.clearIdleFlutter) runIdleFlutter(std::move(*decision.clearIdleFlutter), decision.idleFlutterHours);
    if (decision.removeWorktrees) runRemoveWorktrees(std::move(*decision.removeWorktrees), false);
}

// ---- clearing finished worktrees' builds ----

void DiskWatcher::clearWorktreeBuilds(std::optional<std::vector<Worktree>> list, bool byUser) {
    if (auto trees = BuildClearing::start(jobs_, list, report_, setup_.clock()))
        runClearBuilds(std::move(*trees), byUser);
}

void DiskWatcher::runClearBuilds(std::vector<Worktree> list, bool byUser) {
    inQueue(*queue_, [list = std::move(list), byUser](DiskWatcher& self) -> std::function<void()> {
        // An automatic job asks the cards whether work resumed; before the first round there are none.
        const WorkCards none;
        auto tools = BuildClearing::Tools::live(DiskJobs::planCards(self.cards_ ? *self.cards_ : none));
        tools.disk = self.diskTools();
        auto done = BuildClearing::run(list, byUser, tools);
        DiskWatcher* watcher = &self;
        return [watcher, done = std::move(done)] {
            watcher->file(BuildClearing::finish(done, watcher->jobs_, watcher->report_, watcher->paused()));
        };
    });
}

// ---- removing merged worktrees ----

void DiskWatcher::removeWorktrees(std::optional<std::vector<Worktree>> list, bool byUser) {
    if (auto trees = WorktreeRemoval::start(jobs_, list, report_, setup_.clock()))
        runRemoveWorktrees(std::move(*trees), byUser);
}

void DiskWatcher::runRemoveWorktrees(std::vector<Worktree> list, bool byUser) {
    inQueue(*queue_, [list = std::move(list), byUser](DiskWatcher& self) -> std::function<void()> {
        auto handOver = self.removal_;
        {
            std::lock_guard lock(handOver->lock);
            handOver->running = true;
        }
        // The cards stay with the watcher afterwards, marked with what went.
        if (!self.cards_) self.cards_ = WorkCards::load(WorkCards::file());
        FreedesktopTrash trash;
        WorktreeSafety::Tools safety{&trash, [](const std::string& path) {
                                         auto size = FolderSize::measure(path);
                                         return ProjectBuilds::FolderBytes{size.allocated, size.privateBytes};
                                     }};
        safety.atStep = [](std::string_view step, const std::string&) {
            pauseAtForTests("worktree-" + std::string(step));
        };
        auto tools = WorktreeRemoval::Tools::live(safety, self.apps_, self.agents_);
        tools.disk = self.diskTools();
        tools.told = self.toldAtOnce();
        tools.stopping = [&self] { return self.stopping_.load(); };
        auto done = WorktreeRemoval::run(list, byUser, *self.cards_, tools);
        DiskWatcher* watcher = &self;
        // Taken by whoever comes first: the brain queue, or the stop while the brain waits for it.
        {
            std::lock_guard lock(handOver->lock);
            handOver->completion = [watcher, done = std::move(done)] {
                watcher->file(WorktreeRemoval::finish(done, watcher->jobs_, watcher->report_, watcher->paused()));
            };
            handOver->running = false;
        }
        handOver->ended.notify_all();
        return [handOver] {
            std::function<void()> completion;
            {
                std::lock_guard lock(handOver->lock);
                completion = std::exchange(handOver->completion, nullptr);
            }
            if (completion) completion();
        };
    });
}

std::function<void(const DiskJobs::Messages&, const std::string&)> DiskWatcher::toldAtOnce() {
    // Told on the brain queue, where every row of the notice file is written (or by the stop,
    // while the brain waits for it); the journal goes after its row, so a stop in between is told
    // once by the next start.
    return [weak = weak_from_this(), brain = setup_.brain, handOver = removal_](const DiskJobs::Messages& messages,
                                                                                const std::string& worktree) {
        {
            std::lock_guard lock(handOver->lock);
            handOver->toTell.emplace_back(messages, worktree);
        }
        auto tellNow = [weak, handOver] { tellWaiting(weak.lock(), *handOver); };
        if (brain)
            brain->async(tellNow);
        else
            tellNow();  // tests: the manual queues run on the caller's thread
    };
}

void DiskWatcher::tellWaiting(const std::shared_ptr<DiskWatcher>& self, RemovalHandOver& handOver) {
    std::vector<std::pair<DiskJobs::Messages, std::string>> waiting;
    {
        std::lock_guard lock(handOver.lock);
        waiting.swap(handOver.toTell);
    }
    for (const auto& [messages, worktree] : waiting) {
        if (self) self->tell(messages);
        (void)RemovalJournal::clear(worktree);
    }
}

void DiskWatcher::resumeRemovals() {
    inQueue(*queue_, [](DiskWatcher& self) -> std::function<void()> {
        if (RemovalJournal::all().empty()) return [] {};
        if (!self.cards_) self.cards_ = WorkCards::load(WorkCards::file());
        FreedesktopTrash trash;
        auto said = WorktreeRemoval::resume(
            *self.cards_, [](const WorkCards& cards) { return cards.save(WorkCards::file()); }, self.setup_.clock(),
            trash);
        DiskWatcher* watcher = &self;
        return [watcher, said = std::move(said)] { watcher->tell(said); };
    });
}

// ---- deleting what grew ----

void DiskWatcher::deleteGrowth(const std::string& id) {
    auto started =
        GrowthDeletion::start(jobs_, report_, id, GrowthDeletion::Facts::live(runningApps(), setup_.clock()));
    tell(started.said);
    if (!started.go) return;
    inQueue(*queue_, [go = std::move(*started.go)](DiskWatcher& self) -> std::function<void()> {
        auto done = GrowthDeletion::run(go, self.diskTools());
        DiskWatcher* watcher = &self;
        return [watcher, done = std::move(done)] {
            watcher->file(GrowthDeletion::finish(done, watcher->jobs_, watcher->report_));
        };
    });
}

// ---- clearing an app's checkpoints ----

void DiskWatcher::clearCheckpoints(const std::string& id, bool byUser) {
    // Whether the app runs is taken now; the clearing checks its folder again when its turn comes.
    inQueue(*queue_, [id, byUser, running = runningApps()](DiskWatcher& self) -> std::function<void()> {
        auto tools = CheckpointClearing::Tools::live();
        tools.disk = self.diskTools();
        auto done = CheckpointClearing::run(id, byUser, running, tools);
        DiskWatcher* watcher = &self;
        return [watcher, done = std::move(done)] {
            watcher->file(CheckpointClearing::finish(done, watcher->jobs_, watcher->report_));
        };
    });
}

// ---- idle Flutter builds ----

void DiskWatcher::runIdleFlutter(std::vector<BuildFolder> folders, double quietHours) {
    std::vector<Worktree> trees = report_ ? report_->worktrees : std::vector<Worktree>{};
    inQueue(*queue_,
            [folders = std::move(folders), quietHours,
             trees = std::move(trees)](DiskWatcher& self) -> std::function<void()> {
                auto tools = IdleFlutterClearing::Tools::live(trees);
                tools.disk = self.diskTools();
                auto done = IdleFlutterClearing::run(folders, quietHours, tools);
                DiskWatcher* watcher = &self;
                return [watcher, done = std::move(done)] {
                    watcher->file(IdleFlutterClearing::finish(done, watcher->jobs_, watcher->report_));
                };
            });
}

}  // namespace tolvar
