#include "helper/Helper.hpp"

#include <algorithm>
#include <utility>

#include "foundation/AutoPause.hpp"
#include "foundation/KeepRules.hpp"
#include "foundation/Paths.hpp"
#include "helper/StepKeys.hpp"
#include "platform/DirectoryWatch.hpp"
#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {
constexpr std::int64_t longestAwayDays = 365;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

void Helper::watchCommands() {
    commandWatch_.reset();
    const std::string folder = Paths::commands();
    // Remembered even when missing, so the tick can tell when it appears or is replaced.
    commandFolder_ = fileInfo(folder, false);
    if (!commandFolder_) return;  // no folder: nothing to take until one is made
    Outcome usable = Command::checkSpool(folder);
    noteSpool(usable);
    // Watched even while refused: a change of its mode or owner is told (or mended) at once, not
    // at a later tick, so the event is there when the command line points at it.
    if (queue_) {
        int fd = DirectoryWatch::open(folder);
        if (fd >= 0) {
            commandWatch_ = std::make_unique<FdSource>(*queue_, fd, FdSource::readable, true);
            if (!commandWatch_->isValid()) commandWatch_.reset();  // the tick drains instead
        }
        if (commandWatch_) {
            commandWatch_->setHandler([this, fd](unsigned) {
                auto events = DirectoryWatch::read(fd);
                if (events.folderGone || events.folderChanged) {
                    // Removed, moved away or changed: look at the path again (outside this
                    // source's handler, which the new watch replaces).
                    queue_->async([this] { watchCommands(); });
                    return;
                }
                if (events.files && !spoolRefusal_) takeCommands();
            });
            commandWatch_->resume();
        }
    }
    if (usable) takeCommands();
}

void Helper::keepWatchingCommands() {
    auto now = fileInfo(Paths::commands(), false);
    auto same = [](const FileInfo& a, const FileInfo& b) {
        return a.sameEntry(b) && a.kind == b.kind && a.owner == b.owner && a.permissions == b.permissions;
    };
    if (!now && !commandFolder_) return;
    bool unchanged = now && commandFolder_ && same(*now, *commandFolder_);
    // An accepted folder without a watch (inotify refused it) is drained here instead.
    bool unwatched = queue_ && !commandWatch_ && !spoolRefusal_;
    if (unchanged && !unwatched) return;
    watchCommands();
}

void Helper::noteSpool(const Outcome& usable) {
    if (usable) {
        spoolRefusal_.reset();
        return;
    }
    if (spoolRefusal_ == usable.why()) return;  // said once
    spoolRefusal_ = usable.why();
    logEvent(Event::Level::warning, "Requests are not taken: " + usable.why());
}

void Helper::takeCommands() {
    auto requests = Command::take(Paths::commands());
    if (requests.empty()) return;
    {
        // Thousands of "keep" requests would otherwise write the settings thousands of times,
        // and whatever came after them (a person's "free") would wait for every write.
        SavesHeld held(*this);
        for (const auto& taken : requests) {
            asker_ = taken.requester ? *taken.requester : "an older copy of Tolvar or a script";
            handle(taken.command);
        }
    }
    asker_ = "Tolvar";
    noteToggles();
    refreshServiceRows();
    saveStatus();
    publishIfChanged();
}

Helper::SavesHeld::SavesHeld(Helper& helper) : helper_(helper) { helper_.holdingSaves_ = true; }

Helper::SavesHeld::~SavesHeld() {
    helper_.holdingSaves_ = false;
    if (std::exchange(helper_.configSaveDue_, false)) helper_.saveConfig();
    if (std::exchange(helper_.tidySoonSaveDue_, false)) helper_.saveTidySoon();
}

void Helper::perform(const Command& command, const std::string& asker) {
    asker_ = asker;
    handle(command);
    asker_ = "Tolvar";
    noteToggles();
    refreshServiceRows();
    publishIfChanged();
}

// Which member carries out each kind of request. A kind without an entry is parsed but not
// part of this helper yet; it is dropped with an event that says so.
const std::map<Command::Kind, Helper::RequestHandler>& Helper::requestTable() {
    using K = Command::Kind;
    static const std::map<K, RequestHandler> table = {
        {K::calm, &Helper::onCalm},
        {K::uncalm, &Helper::onUncalm},
        {K::coolNow, &Helper::onCoolNow},
        {K::keep, &Helper::onKeep},
        {K::unkeep, &Helper::onUnkeep},
        {K::refresh, &Helper::onRefresh},
        {K::pause, &Helper::onPause},
        {K::resume, &Helper::onResume},
        {K::away, &Helper::onAway},
        {K::back, &Helper::onBack},
        {K::start, &Helper::onStart},
        {K::stop, &Helper::onStop},
        {K::restart, &Helper::onRestart},
        {K::offWatch, &Helper::onOffWatch},
        {K::archive, &Helper::onArchive},
        {K::restore, &Helper::onRestore},
        {K::keepRunning, &Helper::onKeepRunning},
        {K::stopNow, &Helper::onStopNow},
        {K::claudeKeepLonger, &Helper::onClaudeKeepLonger},
        {K::freeNow, &Helper::onFreeNow},
        {K::stopWork, &Helper::onStopWork},
        {K::stopAIServer, &Helper::onStopAIServer},
        {K::stopSession, &Helper::onStopSession},
        {K::forceStop, &Helper::onForceStop},
        {K::keepFor, &Helper::onKeepFor},
        {K::keepAllSoon, &Helper::onKeepAllSoon},
        {K::shutDown, &Helper::onShutDown},
        {K::deleteSimulator, &Helper::onDeleteSimulator},
        {K::deleteDeviceSupport, &Helper::onDeleteDeviceSupport},
        {K::clean, &Helper::onClean},
        {K::dockerClear, &Helper::onDockerClear},
        {K::dockerStart, &Helper::onDockerStart},
        {K::stopLeftover, &Helper::onStopLeftover},
        {K::showWindow, &Helper::onShowWindow},
        {K::askAccess, &Helper::onAskAccess},
        {K::installers, &Helper::onInstallers},
        {K::measureDisk, &Helper::onMeasureDisk},
        {K::clearWorktreeBuilds, &Helper::onClearWorktreeBuilds},
        {K::removeWorktrees, &Helper::onRemoveWorktrees},
        {K::deleteGrowth, &Helper::onDeleteGrowth},
        {K::clearCheckpoints, &Helper::onClearCheckpoints},
    };
    return table;
}

void Helper::handle(const Command& c) {
    const auto& table = requestTable();
    if (auto it = table.find(c.kind); it != table.end()) {
        (this->*(it->second))(c);
        return;
    }
    logEvent(Event::Level::info, "Tolvar can't carry out the request \"" + c.fileName() + "\" (asked from " + asker_ +
                                     ") yet, so it was dropped");
}

void Helper::onCalm(const Command& c) {
    std::string name = Notices::oneLine(scanner_.identity(c.pid).name);
    Outcome slowed = canRestore_ ? slowDown(c.pid) : control_->mayRestore();
    if (!slowed) {
        logEvent(Event::Level::warning, "Couldn't slow down " + name + ": " + slowed.why());
        return;
    }
    planner_.manual(c.pid, name, true);
    refreshSlowedRows();
    logEvent(Event::Level::info, "Slowed down " + name + " (background priority)");
}

void Helper::onUncalm(const Command& c) {
    std::string name = Notices::oneLine(scanner_.identity(c.pid).name);
    // Only what Tolvar slowed goes back; any other program is left as it is.
    Outcome back = putBack(c.pid);
    planner_.manual(c.pid, "", false);
    slowedNow_.erase(c.pid);
    refreshSlowedRows();
    if (back)
        logEvent(Event::Level::info, "Put " + name + " back to normal priority");
    else
        logEvent(Event::Level::info, "Left " + name + " as it is: " + back.why());
}

void Helper::onCoolNow(const Command&) { coolNow(); }

void Helper::onKeep(const Command& c) {
    auto& keep = config_.agents.keep;
    keep.erase(std::remove(keep.begin(), keep.end(), c.text), keep.end());
    keep.push_back(c.text);
    saveConfig();
}

void Helper::onUnkeep(const Command& c) {
    auto& keep = config_.agents.keep;
    keep.erase(std::remove(keep.begin(), keep.end(), c.text), keep.end());
    saveConfig();
}

void Helper::onRefresh(const Command&) {
    lastRun_.erase(steps::sample);
    readingRound();
    lastRun_[steps::sample] = now();
    flushMetrics();
}

void Helper::onPause(const Command& c) { pauseFor(c.number); }

void Helper::onResume(const Command&) {
    if (!pausedUntil_) return;
    pausedUntil_.reset();
    if (Outcome saved = AutoPause::save(std::nullopt, Paths::pausedUntil()); !saved)
        logEvent(Event::Level::warning, "Couldn't save the end of the pause: " + saved.why());
    status_.pausedUntil.reset();
    logEvent(Event::Level::info, "Automatic actions are back on (asked from " + asker_ + ")");
    saveStatus();
}

void Helper::onAway(const Command& c) {
    // The spool allows 1 to 365 days; a request made in the process is held to the same, and the
    // end to a date the calendar can write.
    std::int64_t days = std::clamp<std::int64_t>(c.number, 1, longestAwayDays);
    double until = std::min(now().seconds + static_cast<double>(days) * 86400, Date::latest().seconds);
    config_.agents.awayUntil = until;
    saveConfig();
    logEvent(Event::Level::info, "Away mode until " + KeepRules::day(until) + " (asked from " + asker_ +
                                     "): no session is archived and no worktree removed on its own until "
                                     "a couple of days after");
    // No announced tidy-up stays pending while away.
    soonItems_.clear();
    status_.tidySoon.reset();
}

void Helper::onBack(const Command&) {
    if (config_.agents.awayUntil <= 0) return;
    config_.agents.awayUntil = 0;
    saveConfig();
    logEvent(Event::Level::info, "Away mode is off (asked from " + asker_ + ")");
}

void Helper::onShowWindow(const Command& c) {
    if (displayGone_) {
        logEvent(Event::Level::info, "Couldn't bring that window forward (asked from " + asker_ +
                                         "): the X11 display is gone. Tolvar looks for it again every minute");
        return;
    }
    if (raiseWindow) raiseWindow(c.pid, c.window);
}

void Helper::onAskAccess(const Command&) {
    logEvent(Event::Level::info,
             "This system asks no accessibility permission, so there is nothing to allow (asked from " + asker_ + ")");
}

void Helper::pauseFor(std::int64_t minutes) {
    std::int64_t m = minutes >= 2 ? minutes : 1;
    m = std::min<std::int64_t>(m, AutoPause::longestMinutes);
    Date t = now();
    Date until = t + static_cast<double>(m) * 60;
    pausedUntil_ = until;
    if (Outcome saved = AutoPause::save(until, Paths::pausedUntil()); !saved)
        logEvent(Event::Level::warning, "Couldn't save the pause, so it ends if Tolvar restarts: " + saved.why());
    status_.pausedUntil = until;
    logEvent(Event::Level::info, "Paused automatic actions " + AutoPause::untilWords(until, t) +
                                     ": nothing is stopped or cleared on its own until then");
    saveStatus();
}

}  // namespace tolvar
