#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"
#include "foundation/Config.hpp"
#include "foundation/KeepRules.hpp"
#include "sessions/AgentTraceIndex.hpp"
#include "sessions/AppSessionIndex.hpp"
#include "worktrees/WorkCards.hpp"
#include "worktrees/WorktreeSafety.hpp"

// Removing merged worktrees that hold nothing else: asked by the user, or on its own after the
// day's heads-up. The memory cards are brought up to date and saved before the first worktree
// goes, so each removed one has its card; a worktree without a card stays.
namespace tolvar::WorktreeRemoval {

// What the work hands to its completion.
struct Done {
    std::vector<DiskJobs::Left> left;
    std::vector<Worktree> removed;  // in list order
    std::vector<Worktree> given;    // the list the job was given
    bool byUser = false;
    std::optional<double> rise;
    std::size_t moved = 0;           // removals that moved files git ignores to the Trash
    std::vector<std::string> lines;  // one per removal with a record
    DiskJobs::Messages untold;       // rows and events of removals when nothing told them as they went
    std::size_t cardCount = 0;       // cards after the job
    bool stopped = false;            // a stop of the helper ended it between worktrees
};

// Brain queue. The worktrees to remove (the given list, else the report's removable ones, data
// moved), with `working` set; none while a job is under way or when there is nothing to remove.
std::optional<std::vector<Worktree>> start(DiskJobs::State& state, const std::optional<std::vector<Worktree>>& list,
                                           const std::optional<DiskReport>& report, Date now);

struct Tools {
    DiskJobs::Tools disk;
    // The configuration, read afresh (the defaults when the file does not read).
    std::function<Config()> config;
    // The conversations of the listed worktrees' folders (the watcher's indexes refreshed).
    std::function<WorkCards::Sources(const std::vector<std::string>& paths)> sources;
    // Brings the cards of the worktrees up to date (asking GitHub only when allowed).
    std::function<void(WorkCards&, const std::vector<Worktree>&, const WorkCards::Sources&, bool askGitHub, Date)>
        update;
    // Saves the cards and the work log; no worktree goes unless its card was saved.
    std::function<Outcome(const WorkCards&)> save;
    // Automatic jobs only: the fresh look and the keep rules of the moment.
    std::function<std::optional<Worktree>(const Worktree&, Date now)> fresh;
    std::function<KeepRules(const WorkCards::Sources&, const Config&)> rules;
    // The removal with its last checks: the refusal, or none when the worktree went.
    std::function<std::optional<std::string>(const Worktree&, Date now, const std::vector<Service>& services,
                                             bool movingData)>
        removeWhy;
    std::function<std::optional<WorktreeSafety::Removal>(const std::string& path)> takeRemoval;
    // Tells at once what one removal did (its row in the notice file, its event), then drops the
    // worktree's journal (`RemovalJournal::clear`); none: the job's end tells it.
    std::function<void(const DiskJobs::Messages&, const std::string& worktree)> told{};
    // Tests: called when a removal was told, with the worktree's path.
    std::function<void(std::string_view step, const std::string& folder)> atStep{};
    // Whether the helper is stopping: looked at before each worktree, none of which starts then.
    std::function<bool()> stopping{};

    // The configuration file, WorkCards::update and save to their files, Worktrees::fresh,
    // removeWhy and takeRemoval with `safety` (the Trash and measuring of the removal);
    // `sources` and `rules` are the watcher's.
    static Tools live(WorktreeSafety::Tools safety,
                      std::function<WorkCards::Sources(const std::vector<std::string>&)> sources,
                      std::function<KeepRules(const WorkCards::Sources&, const Config&)> rules);
    // The same with the watcher's two indexes (refreshed by the job, on the disk queue, over the
    // standard session places) and the keep rules of the moment.
    static Tools live(WorktreeSafety::Tools safety, AppSessionIndex& apps, AgentTraceIndex& agents);
};

// The keep rules of the moment: the days of use, the app's child-session activity, and what the
// user asked to keep or their time away.
KeepRules keepRules(const std::vector<AppSessionIndex::Entry>& apps, const Config& config);

// Disk queue. `cards` are the watcher's cards (loaded by the caller when it had none); they are
// changed in place. A worktree goes only once its card is on disk: when the cards cannot be
// saved, every worktree stays with "no memory card saved yet". An automatic job removes nothing
// unless merged worktrees are still to be removed on their own (the configuration read afresh).
// Each removal is told as it goes (`Tools::told`): its card is marked and saved, then its row and
// its event go out, and only then is its journal dropped. Once `Tools::stopping` says so, the
// worktrees not yet begun stay, each with the reason that Tolvar stopped before its turn.
Done run(const std::vector<Worktree>& list, bool byUser, WorkCards& cards, const Tools& tools);

// Who asked, as a removal's words say it: "by you", "automatically", or, with `byUser` none, that a
// stop cut its removal short (finished at the next start, whose journal does not say who asked).
std::string byWhom(std::optional<bool> byUser);
// A removed worktree's card words: who asked, that it was deleted, and where its ignored files went.
std::string cardWords(const WorktreeSafety::Removal& record, std::optional<bool> byUser);

// The row in the notice file of one removal; `byUser` none when who asked is not known (a removal
// cut short by a stop, finished at the next start).
DiskJobs::Message removedRow(const Worktree& tree, const WorktreeSafety::Removal& record, std::optional<bool> byUser);
// The event of one removal, told as it goes.
DiskJobs::Message removedEvent(const Worktree& tree, const WorktreeSafety::Removal& record, bool byUser);

// Disk queue, at start: finishes or puts back each worktree removal a stop cut short (found by
// its journal). A finished one gets its card marked removed and its row in the notice file; one
// event names what became of each. A journal that does not prove itself, or whose removal leaves
// something where it is, is moved aside and named in that event. `trash` finds what a move to the
// Trash cut short left there. Nothing when no removal was cut short.
DiskJobs::Messages resume(WorkCards& cards, const std::function<Outcome(const WorkCards&)>& save, Date now,
                          Trash& trash);

// "Kept N merged worktree(s): name (reason); …".
std::string keptText(const std::vector<DiskJobs::Left>& left);

// One removal's line in the notice, with the command that makes the worktree again.
std::string removalLine(const Worktree& tree, const WorktreeSafety::Removal& record);

// Brain queue: clears `working`, tells what stayed and what went, takes up waiting removals
// (those neither removed nor given to this job; none while automatic actions are `paused`) and
// drops the removed worktrees from the report.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report, bool paused);

}  // namespace tolvar::WorktreeRemoval
