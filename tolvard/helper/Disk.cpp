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
    // What was under way before the request, to say why a look did not start.
    const bool drilling = disk_->drills().drilling;
    const bool measuring = disk_->schedule().measuring;
    const int drills = disk_->drillsStarted();
    const int rounds = disk_->rounds();
    disk_->measureNow(config_, last.diskFreeGB, last.diskRealFreeGB.value_or(last.diskFreeGB));
    const bool drill = disk_->drillsStarted() > drills;
    const bool round = disk_->rounds() > rounds;
    // One event, whatever started: a look put off by the five-minute limit is said too.
    std::string text;
    if (drill && round)
        text = "Looking at what grew and at the whole disk now (asked from " + asker_ + ")";
    else if (drill)
        text = "Looking at what grew now (asked from " + asker_ + "); a look at the whole disk " +
               (measuring ? "is under way" : "ran less than 5 minutes ago");
    else if (round)
        text = "Looking at the whole disk now (asked from " + asker_ + "); a look at what grew " +
               (drilling ? "is under way" : "ran less than 5 minutes ago");
    else if (drilling || measuring)
        text = "Not looking at the disk again now (asked from " + asker_ + "): a look is under way";
    else
        text = "Not looking at the disk again yet (asked from " + asker_ +
               "): it was looked at less than 5 minutes ago, and when asked Tolvar looks at most every 5 minutes";
    logEvent(Event::Level::info, text);
}

// The ids were checked when the request was read; the watcher looks them up in its latest report.
void Helper::onClearWorktreeBuilds(const Command&) { disk_->clearWorktreeBuilds(std::nullopt, true); }

void Helper::onRemoveWorktrees(const Command&) { disk_->removeWorktrees(std::nullopt, true); }

void Helper::onDeleteGrowth(const Command& c) { disk_->deleteGrowth(c.text); }

void Helper::onClearCheckpoints(const Command& c) { disk_->clearCheckpoints(c.text, true); }

}  // namespace tolvar
