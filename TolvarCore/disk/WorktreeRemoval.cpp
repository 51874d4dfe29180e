// The worktree removal job: the cards saved first, each worktree checked once more and removed, what went and what
// stayed told.
#include "disk/WorktreeRemoval.hpp"

#include <algorithm>
#include <utility>

#include "disk/FolderSize.hpp"
#include "foundation/ActiveDays.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "relief/Notices.hpp"
#include "sessions/SessionRoots.hpp"
#include "worktrees/RemovalJournal.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::WorktreeRemoval {

namespace {

const std::string stoppedBeforeItsTurn = "Tolvar stopped before its turn";

// The path alone identifies a worktree, so copies with other sizes or heads still match.
bool holds(const std::vector<Worktree>& trees, const std::string& path) {
    return std::any_of(trees.begin(), trees.end(), [&](const Worktree& w) { return w.path == path; });
}

}  // namespace

// A given list wins over the report even when it is empty, so an empty list starts nothing instead
// of falling back to everything removable. `working` is set only when a list is returned; finish
// clears it, so each started job must end there or no later one can start.
std::optional<std::vector<Worktree>> start(DiskJobs::State& state, const std::optional<std::vector<Worktree>>& list,
                                           const std::optional<DiskReport>& report, Date now) {
    if (state.working) return std::nullopt;
    std::vector<Worktree> trees;
    if (list)
        trees = *list;
    else if (report)
        trees = report->removableMovingData(now);
    if (trees.empty()) return std::nullopt;
    state.working = true;
    return trees;
}

// The values follow the order of the fields in Tools. `told` is left empty and `stopping` unset,
// so unless the caller fills them, run collects its messages in `untold` and does not look for a
// stop. `safety` is copied into the removal function because its atStep is still needed
// afterwards.
Tools Tools::live(WorktreeSafety::Tools safety,
                  std::function<WorkCards::Sources(const std::vector<std::string>&)> sources,
                  std::function<KeepRules(const WorkCards::Sources&, const Config&)> rules) {
    return Tools{
        DiskJobs::Tools::live(),
        [] { return Config::load(Paths::config()).config; },
        std::move(sources),
        [](WorkCards& cards, const std::vector<Worktree>& trees, const WorkCards::Sources& s, bool askGitHub,
           Date now) { (void)cards.update(trees, s, askGitHub, now); },
        [](const WorkCards& cards) { return cards.save(WorkCards::file()); },
        [](const Worktree& w, Date now) { return Worktrees::fresh(w, now); },
        std::move(rules),
        [safety](const Worktree& w, Date now, const std::vector<Service>& services, bool movingData) {
            return Worktrees::removeWhy(w, now, services, movingData, safety);
        },
        [](const std::string& path) { return Worktrees::takeRemoval(path); },
        {},
        safety.atStep,
    };
}

// The sources function keeps references to both indexes, so they must outlive the returned Tools
// and every copy of it.
Tools Tools::live(WorktreeSafety::Tools safety, AppSessionIndex& apps, AgentTraceIndex& agents) {
    auto sources = [&apps, &agents](const std::vector<std::string>& paths) {
        const auto roots = SessionRoots::standard();
        auto entries = apps.refresh(roots.claudeApp);
        auto traces = agents.refresh(paths, AgentTraceIndex::Roots::standard(), Date::now());
        return WorkCards::Sources{std::move(entries), apps.present(), std::move(traces), roots.allClaudeProjects()};
    };
    return live(std::move(safety), sources,
                [](const WorkCards::Sources& s, const Config& config) { return keepRules(s.apps, config); });
}

// The days of use are loaded on each call, and an automatic job calls this for each worktree it
// rechecks. The user's dates come from the configuration passed in, which the job reads only once.
KeepRules keepRules(const std::vector<AppSessionIndex::Entry>& apps, const Config& config) {
    return KeepRules(ActiveDays::load(Paths::activeDays()), AppSessionIndex::childActivity(apps), config.tidy.keepUntil,
                     config.agents.awayUntil);
}

// Once the loop is reached, each worktree ends either in `left` with a reason or in `removed`, and
// a refusal only moves on to the next one. `update`, `save`, `removeWhy`, `takeRemoval` and the
// disk tools are called without a check and must be set, as must `fresh` for automatic jobs; the
// other tools may be empty.
Done run(const std::vector<Worktree>& list, bool byUser, WorkCards& cards, const Tools& tools) {
    Done done;
    done.given = list;
    done.byUser = byUser;
    // Stays true once a stop was seen, so no later worktree starts after one was skipped.
    auto stopping = [&] { return done.stopped || (tools.stopping && tools.stopping()); };
    // Looked at before the cards are touched: a job that begins during a stop changes and saves
    // nothing.
    if (stopping()) {
        done.stopped = true;
        for (const auto& tree : list) done.left.push_back({tree.name(), stoppedBeforeItsTurn});
        return done;
    }
    std::vector<std::string> paths;
    for (const auto& w : list) paths.push_back(w.path);
    const WorkCards::Sources sources = tools.sources ? tools.sources(paths) : WorkCards::Sources{};
    const Config config = tools.config ? tools.config() : Config{};
    const bool askGitHub = !config.privacy.offline && config.privacy.githubLookups;
    // An automatic removal that waited may start after the settings changed.
    if (!byUser && config.tidy.mergedWorktrees != Config::TidyMode::auto_) return done;
    // The cards go to disk before anything is removed, so every removed worktree has one saved.
    tools.update(cards, list, sources, askGitHub, tools.disk.now());
    // Carried through the loop. After a failed save the worktrees stay, until a refresh changes a
    // card and the save that follows succeeds; a later failure holds back those after it in the
    // same way.
    bool saved = tools.save(cards).ok();

    // Taken before the first removal, so the rise covers the whole job.
    const auto before = tools.disk.freeBefore();
    std::vector<std::pair<Worktree, WorktreeSafety::Removal>> pairs;
    for (const auto& tree : list) {
        // A stop ends the job between worktrees: the one under way was finished or set back.
        if (stopping()) {
            done.stopped = true;
            done.left.push_back({tree.name(), stoppedBeforeItsTurn});
            continue;
        }
        const auto known = cards.card(tree.path);
        cards.refresh(tree.path, sources);
        const auto card = cards.card(tree.path);
        // A card the refresh changed is saved again before its worktree goes.
        if (card && card != known) saved = tools.save(cards).ok();
        if (!card || !saved) {
            done.left.push_back({tree.name(), "no memory card saved yet"});
            continue;
        }
        // This is the head from the given list, not one read anew. A worktree without a head skips
        // the check.
        if (tree.head && *tree.head != card->head) {
            done.left.push_back({tree.name(), "it has new commits since its memory card was saved"});
            continue;
        }
        // Read again for each worktree, since earlier removals take time and the windows are
        // judged against this moment.
        const Date now = tools.disk.now();
        // Hold windows, live work and keep rules hold back only automatic removals; what the user
        // asked for goes straight to the checks in removeWhy, which both kinds pass through.
        if (!byUser) {
            const auto fresh = tools.fresh(tree, now);
            const KeepRules rules = tools.rules ? tools.rules(sources, config) : KeepRules::plain;
            if (auto why = TidyPlan::recheck(fresh, true, DiskJobs::planCards(cards)(tree.path),
                                             config.tidy.appSessionHours, now, rules, {})) {
                done.left.push_back({tree.name(), *why});
                continue;
            }
        }
        // byUser is passed as movingData, so only a job the user asked for requests that data be
        // moved.
        if (auto why = tools.removeWhy(tree, now, config.services, byUser)) {
            done.left.push_back({tree.name(), *why});
            continue;
        }
        done.removed.push_back(tree);
        // Without a record the removal still counts as done, but its card says only who asked, and
        // it gets no row, event or line.
        auto record = tools.takeRemoval(tree.path);
        // Told as it goes: the card is marked and saved, then the row and the event go out, and
        // only then is the journal dropped, so a stop in between is told by the next start.
        cards.markRemoved({tree.path}, record ? cardWords(*record, byUser) : byWhom(byUser), tools.disk.now());
        (void)tools.save(cards);  // the removal happened; a failed save is tried again with the next one
        if (record) {
            DiskJobs::Messages now{removedRow(tree, *record, byUser), removedEvent(tree, *record, byUser)};
            if (tools.told)
                tools.told(now, tree.path);
            else
                done.untold.insert(done.untold.end(), now.begin(), now.end());
            // The record is moved from here, so the card words, row and event must be made before
            // this.
            pairs.emplace_back(tree, std::move(*record));
        }
        // `told` drops the journal itself; this covers the removals for which it was not called.
        if (!record || !tools.told) (void)RemovalJournal::clear(tree.path);
        if (tools.atStep) tools.atStep("told", tree.path);
    }

    // The rise takes its settle time, which a stop does not wait for.
    if (!done.removed.empty() && !done.stopped) done.rise = tools.disk.rise(before);
    for (const auto& [tree, record] : pairs) {
        done.lines.push_back(removalLine(tree, record));
        if (record.dataFolder) ++done.moved;
    }
    done.cardCount = cards.cards.size();
    return done;
}

// The pending list is emptied in every case, so while paused its worktrees are let go rather than
// kept for later. Otherwise those not in this job are handed on in removeNext, even when this job
// removed nothing.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report, bool paused) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    state.working = false;
    // Only messages that nobody told during the job are here, so no row or event goes out twice.
    filed.said = done.untold;
    if (!done.left.empty()) filed.said.push_back(Message::event(keptText(done.left)));
    // Waiting removals are looked at again now: none starts while automatic actions are paused.
    for (auto& w : std::exchange(state.pendingRemove, {}))
        if (!paused && !holds(done.removed, w.path) && !holds(done.given, w.path))
            filed.removeNext.push_back(std::move(w));
    if (done.removed.empty()) {
        if (done.byUser)
            filed.said.push_back(Message::event("No worktree was removed: each had changed or was in use"));
        return filed;
    }
    const std::size_t n = done.removed.size();
    // Adds up the sizes measured before the job: 1.5 GB of builds and 0.5 GB of the rest count as
    // 2 GB. The rise in free space is passed beside it and is none after a stop.
    double took = 0;
    std::vector<std::string> names;
    for (const auto& w : done.removed) {
        took += w.buildsGB() + w.restGB;
        names.push_back(w.name() + " (" + w.branch + ")");
    }
    const std::string size = freedWords(took, done.rise);
    std::string message = "Removed " + std::to_string(n) + " merged worktree" + DiskJobs::plural(n) + " (" + size +
                          "): " + DiskJobs::shortList(names) +
                          ". Their code is in git; branches and conversations are kept.";
    if (done.moved > 0)
        message += " Files git ignores in " + std::to_string(done.moved) + " of them went to the Trash.";
    filed.said.push_back(Message::told(done.byUser, message));
    if (report) {
        // The report is trimmed in place instead of measured again; worktrees that stayed keep
        // their entries.
        std::erase_if(report->worktrees, [&](const Worktree& w) { return holds(done.removed, w.path); });
        report->cardCount = static_cast<std::int64_t>(done.cardCount);
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::WorktreeRemoval
