/*
 * Carries out one round of disk work on the disk queue: scans sessions and worktrees, works out
 * growth and a forecast, brings the memory cards up to date, and builds the tidy plan from them.
 * The order matters, since the cards are fed by the scan's worktrees and the plan reads the cards.
 * Results are written into the Round passed in, which startRound then hands to finishRound on the
 * brain queue. Nothing is deleted here; the plan goes to afterRound, which starts the tidy jobs.
 * The cards and the trace and app indexes stay in the watcher between rounds, shared with the
 * removal job on the same serial queue.
 */
#include <cstdio>
#include <cstdlib>
#include <set>

#include "cleanup/IdleFlutter.hpp"
#include "disk/AppCheckpoints.hpp"
#include "disk/DiskExtras.hpp"
#include "disk/DiskHistory.hpp"
#include "disk/DiskScan.hpp"
#include "disk/DiskTexts.hpp"
#include "disk/DiskWatcher.hpp"
#include "disk/FolderSize.hpp"
#include "drill/DiskRules.hpp"
#include "foundation/ActiveDays.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "sampling/MemoryRelief.hpp"
#include "sessions/SessionRoots.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// One round on the disk queue: a whole look at the disk, then the memory it took given back.

namespace {

// Spans are in seconds: 7 × 86,400 = 604,800 for the week, and 30 × 86,400 = 2,592,000 for recent
// sessions.
constexpr double week = 604'800;
constexpr double day = 86'400;
constexpr double recentSessions = 2'592'000;
constexpr double forecastFloorGB = 5;
constexpr double smallestCheckpointsGB = 0.5;
constexpr long flutterEditLimit = 50'000;

AppCheckpoints::Rule checkpointRule(const DiskRule& rule) {
    return AppCheckpoints::Rule{rule.id, rule.path, rule.app, rule.checkpoints, rule.cost};
}

std::vector<AppCheckpoints::Rule> checkpointRules(const std::vector<DiskRule>& rules) {
    std::vector<AppCheckpoints::Rule> out;
    for (const auto& rule : rules) out.push_back(checkpointRule(rule));
    return out;
}

}  // namespace

// Memory is released after lookAtDisk returns, because by then its local lists and maps are
// destroyed and their pages can be given back. The first footprint is taken between the two, so it
// shows what the look left behind.
void DiskWatcher::roundJob(Round& round, const DiskTrend& trend, const std::vector<DrillRequest::App>& apps) {
    lookAtDisk(round, trend, apps);
    double before = MemoryRelief::footprintMB();
    std::int64_t released = MemoryRelief::release();
    if (std::getenv("TOLVAR_PROFILE")) {
        // The released count is in bytes, so 52,428,800 prints as 50.0 MB. The second footprint is
        // read here, after the release.
        std::printf("PROFILE memory after disk round: %.0f MB → %.0f MB (%.1f MB given back)\n", before,
                    MemoryRelief::footprintMB(), static_cast<double>(released) / 1048576.0);
        std::fflush(stdout);
    }
}

void DiskWatcher::lookAtDisk(Round& round, const DiskTrend& trend, const std::vector<DrillRequest::App>& apps) {
    const Config& config = round.config;
    const auto roots = SessionRoots::standard();
    const std::string home = Paths::userHome();

    // 1-4: the sessions, the scan through the size cache, the cache saved.
    round.sessions = Sessions::scan(roots);
    std::vector<std::string> sessionFolders;
    for (const auto& session : round.sessions) sessionFolders.push_back(session.folder);
    // A reference into the round, so each later write to the report reaches finishRound without a
    // copy.
    DiskReport& report = round.report;
    report = DiskScan::run(round.cache, sessionFolders, setup_.clock());
    (void)round.cache.save(SizeCache::file());  // the next round measures again what it could not keep

    // 5-8: history, growth, extras and the forecast.
    const auto history = DiskHistory::record(DiskScan::sizes(report), setup_.clock(), DiskHistory::file());
    // Grouped once and used for both the week and the day comparison.
    const auto groups = report.groups();
    report.growth = diskGrowth(report, groups, history, week, setup_.clock());
    report.recent = diskGrowth(report, groups, history, day, setup_.clock());
    // Device support folders are listed only when real free space is strictly below the warning
    // level; at exactly that level the list is left as the scan made it.
    if (round.realFreeGB < config.alerts.diskFreeWarnGB) {
        std::vector<DeviceSupportFolder> older;
        for (const auto& folder : DeviceSupport::list(expand(DeviceSupport::root)))
            if (folder.older) older.push_back(folder);
        report.oldDeviceSupport = older;
    }
    // One moment serves both the fill rate and the days left, so the two figures agree. The trend
    // is a copy taken when the round started, as the brain queue keeps adding points to its own.
    Date now = setup_.clock();
    report.fillPerDay = trend.fillPerDay(1, now);
    report.updateWaiting = MacUpdate::waiting();
    report.daysLeft = trend.daysLeft(round.freeGB, forecastFloorGB, now);

    // 9-14: the memory cards, the app's sessions and the other tools' traces.
    const Date cardsStart = setup_.clock();
    // Loaded once and then kept in memory; a removal job on this queue may already have loaded
    // them.
    if (!cards_) cards_ = WorkCards::load(WorkCards::file());
    now = setup_.clock();
    // A set, because several sessions can share a folder. A session last active 29 days ago
    // (2,505,600 s) is in; one at 31 days (2,678,400 s) is out.
    std::set<std::string> recentFolders;
    for (const auto& session : round.sessions)
        if (now - session.lastActive <= recentSessions) recentFolders.insert(session.folder);
    std::vector<std::string> traceFolders;
    for (const auto& tree : report.worktrees)
        if (tree.merged) traceFolders.push_back(tree.path);
    traceFolders.insert(traceFolders.end(), recentFolders.begin(), recentFolders.end());
    const auto traces = agents_.refresh(traceFolders, AgentTraceIndex::Roots::standard(), now);
    const auto appEntries = apps_.refresh(roots.claudeApp);
    const auto projects = roots.allClaudeProjects();
    // Being offline overrules the lookup setting: both must allow it before GitHub is asked.
    bool askGitHub = !config.privacy.offline && config.privacy.githubLookups;
    bool cardsChanged = cards_->update(
        report.worktrees, WorkCards::Sources{appEntries, apps_.present(), traces, projects}, askGitHub, setup_.clock());
    std::vector<std::string> treePaths;
    for (const auto& tree : report.worktrees) treePaths.push_back(tree.path);
    // The call stands left of the || on purpose: with cardsChanged first, a true value would
    // short-circuit and the folder cards would not be updated.
    cardsChanged =
        cards_->updateFolders(round.sessions, treePaths, appEntries, traces, projects, home, setup_.clock()) ||
        cardsChanged;

    // 15-16: the keep rules and the tidy plan.
    const KeepRules rules = keepRules(config, appEntries);
    const WorkCards& cards = *cards_;
    // The inner lambda captures card by value because that local is gone by the time liveReason is
    // asked. A path without a card gives nullopt.
    TidyPlan::Cards cardOf = [&cards](const std::string& path) -> std::optional<TidyPlan::Card> {
        auto card = cards.card(path);
        if (!card) return std::nullopt;
        return TidyPlan::Card{
            card->head, card->allAppSessionsArchived(),
            [card](Date at, double hours, const KeepRules& keep) { return card->liveReason(at, hours, keep); }};
    };
    round.plan =
        TidyPlan::make(report.worktrees, config.tidy, cardOf, setup_.clock(), rules, WorkCards::recentFileChange);

    // 17: the app checkpoint folders.
    const auto diskRules = DiskRules::current(DiskRules::folder());
    // Folders under 0.5 GB are dropped after measuring; one of exactly 0.5 GB stays.
    std::vector<CheckpointFolder> checkpoints;
    for (const auto& found :
         AppCheckpoints::look(checkpointRules(diskRules.local), checkpointRules(diskRules.pack.rules), apps, home,
                              [](const std::string& path) { return FolderSize::measure(path).allocatedGB(); }))
        if (found.gb >= smallestCheckpointsGB) checkpoints.push_back(found.folder());
    report.checkpoints = checkpoints;

    // 18: idle Flutter builds.
    if (config.tidy.idleFlutterBuilds != Config::TidyMode::off) {
        // Read afresh, since the steps before can take long; the idle test, the last edit lookup
        // and the measuring then share this moment.
        now = setup_.clock();
        std::vector<IdleFlutter::Tree> trees;
        for (const auto& w : report.worktrees)
            trees.push_back(IdleFlutter::Tree{w.path, w.merged, static_cast<int>(w.changed), w.inUse, w.locked,
                                              w.lastChange, w.lastBuilt});
        const auto idle = IdleFlutter::idle(
            trees, config.tidy.idleFlutterHours, now,
            [now](const IdleFlutter::Tree& t) { return IdleFlutter::lastEdit(t.path, flutterEditLimit, now); });
        report.idleFlutter = IdleFlutter::measure(idle, now, [](const std::string& path) {
            auto size = FolderSize::measure(path);
            return ProjectBuilds::FolderBytes{size.allocated, size.privateBytes};
        });
    }

    // 19-21: why tidying left worktrees alone, noted on their cards; the cards saved.
    std::vector<WorkCards::Left> held, kept;
    for (const auto& k : round.plan.held) held.push_back({k.tree.path, k.why});
    for (const auto& k : round.plan.kept) kept.push_back({k.tree.path, k.why});
    // Called before the || for the same reason as updateFolders, so the reasons are noted even
    // when the cards had already changed.
    cardsChanged = cards_->noteSkipped(held, kept, report.worktrees, setup_.clock()) || cardsChanged;
    if (cardsChanged) (void)cards_->save(WorkCards::file());  // saved again after the next change
    report.cardCount = static_cast<std::int64_t>(cards_->cards.size());
    // Counts from before the cards were loaded, so it also includes the plan, the checkpoint
    // folders and the Flutter builds.
    report.cardSeconds = setup_.clock() - cardsStart;
    if (std::getenv("TOLVAR_PROFILE")) {
        std::printf("PROFILE cards: %.3f s, %d cards\n", *report.cardSeconds, static_cast<int>(*report.cardCount));
        std::fflush(stdout);
    }
}

KeepRules DiskWatcher::keepRules(const Config& config, const std::vector<AppSessionIndex::Entry>& appEntries) const {
    return KeepRules(ActiveDays::load(Paths::activeDays()), AppSessionIndex::childActivity(appEntries),
                     config.tidy.keepUntil, config.agents.awayUntil);
}

}  // namespace tolvar
