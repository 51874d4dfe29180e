#include "disk/DiskWatcher.hpp"
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"
#include "installers/InstallerWatcher.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// The disk watcher: fed on every reading, on request, and with the writers; it answers here.

std::shared_ptr<DiskWatcher> Helper::newDiskWatcher(const std::shared_ptr<SerialQueue>& brain) {
    DiskWatcher::Setup setup;
    setup.brain = brain;
    // A helper without a brain queue is a test's: it watches no folders of the person's and
    // reads none of their apps.
    if (!brain) {
        setup.roots = std::vector<std::string>{};
        setup.running = [] { return std::vector<DrillRequest::App>{}; };
    }
    return DiskWatcher::make(std::move(setup));
}

void Helper::wireDisk() {
    // The watcher lives as long as the helper and calls back only on the brain queue.
    disk_->alert = [this](const std::string& text) { sendAlert(text, false); };
    disk_->event = [this](Event::Level level, const std::string& text) { logEvent(level, text); };
    disk_->changed = [this](const DiskReport& report) {
        status_.disk = report;
        saveStatus();
    };
    disk_->roundDone = [this](const Config& config) { installers_->refresh(config); };
    disk_->paused = [this] { return isPaused(); };
    disk_->tidyGate = [this](const std::vector<TidySoon::Item>& items) {
        return tidySoonRound(TidySoon::Item::Kind::worktree, items);
    };
    disk_->sessionsSeen = [this](const std::vector<AgentSession>& sessions) { checkClaudeCleanup(sessions); };
    // Queued first on the disk queue, so no removal starts before a cut one is settled.
    disk_->resumeRemovals();
}

void Helper::stopDisk() {
    disk_->stopFolders();  // saves the change table
    disk_->stop();
}

void Helper::diskStep() { step<DiskStep>().run(*this); }

void Helper::DiskStep::run(Helper& h) {
    const SystemSample& reading = h.round_.reading;
    // Free space is the real figure when there is one; unknown free space is never urgent.
    double free = reading.realFreeGB();
    bool urgent = reading.diskKnown() && free < h.config_.alerts.diskFloorGB;
    h.disk_->tick(urgent, h.config_, h.round_.at, reading.diskFreeGB, free);
}

void Helper::onMeasureDisk(const Command&) {
    const SystemSample& last = status_.system;
    disk_->measureNow(config_, last.diskFreeGB, last.diskRealFreeGB.value_or(last.diskFreeGB));
}

// The ids were checked when the request was read; the watcher looks them up in its latest report.
void Helper::onClearWorktreeBuilds(const Command&) { disk_->clearWorktreeBuilds(std::nullopt, true); }

void Helper::onRemoveWorktrees(const Command&) { disk_->removeWorktrees(std::nullopt, true); }

void Helper::onDeleteGrowth(const Command& c) { disk_->deleteGrowth(c.text); }

void Helper::onClearCheckpoints(const Command& c) { disk_->clearCheckpoints(c.text, true); }

}  // namespace tolvar
