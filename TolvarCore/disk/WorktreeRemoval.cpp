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

bool holds(const std::vector<Worktree>& trees, const std::string& path) {
    return std::any_of(trees.begin(), trees.end(), [&](const Worktree& w) { return w.path == path; });
}

// Who asked for a removal; none when a removal cut short by a stop is finished at the next start
// (its journal does not say who asked, so the words don't claim it).
std::string how(std::optional<bool> byUser) {
    if (!byUser) return "after a stop cut its removal short";
    return *byUser ? "by you" : "automatically";
}

// The card's words for a removal.
std::string removedWords(const WorktreeSafety::Removal& record, std::optional<bool> byUser) {
    std::string words = how(byUser) + ", deleted (its code is in git";
    if (record.remote) words += " and at " + *record.remote;
    words += ")";
    if (record.dataFolder) words += "; its files git ignores went to the Trash as " + lastComponent(*record.dataFolder);
    return words;
}

std::string removedWhy(std::optional<bool> byUser, bool moved, const std::string& lines) {
    return std::string(!byUser   ? "its removal finished after a stop cut it short"
                       : *byUser ? "removed by you from Tolvar"
                                 : "removed on its own") +
           ": merged into main, nothing changed or new, nothing running in it or with files open there, no live "
           "session. Each folder was deleted: its code is in git, and the command below makes it again" +
           (moved ? "; files git ignores that aren't caches were moved to the Trash first (Tolvar empties "
                    "them after 30 days, saying so a day before)"
                  : "") +
           ": " + lines +
           ". Each has a memory card in WORK-LOG.md, and branches and conversations are kept (`git worktree add "
           "<folder> <branch>` makes one again)";
}

}  // namespace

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

KeepRules keepRules(const std::vector<AppSessionIndex::Entry>& apps, const Config& config) {
    return KeepRules(ActiveDays::load(Paths::activeDays()), AppSessionIndex::childActivity(apps), config.tidy.keepUntil,
                     config.agents.awayUntil);
}

Done run(const std::vector<Worktree>& list, bool byUser, WorkCards& cards, const Tools& tools) {
    Done done;
    done.given = list;
    done.byUser = byUser;
    auto stopping = [&] { return done.stopped || (tools.stopping && tools.stopping()); };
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
    bool saved = tools.save(cards).ok();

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
        if (tree.head && *tree.head != card->head) {
            done.left.push_back({tree.name(), "it has new commits since its memory card was saved"});
            continue;
        }
        const Date now = tools.disk.now();
        if (!byUser) {
            const auto fresh = tools.fresh(tree, now);
            const KeepRules rules = tools.rules ? tools.rules(sources, config) : KeepRules::plain;
            if (auto why = TidyPlan::recheck(fresh, true, DiskJobs::planCards(cards)(tree.path),
                                             config.tidy.appSessionHours, now, rules, {})) {
                done.left.push_back({tree.name(), *why});
                continue;
            }
        }
        if (auto why = tools.removeWhy(tree, now, config.services, byUser)) {
            done.left.push_back({tree.name(), *why});
            continue;
        }
        done.removed.push_back(tree);
        auto record = tools.takeRemoval(tree.path);
        // Told as it goes: the card is marked and saved, then the row and the event go out, and
        // only then is the journal dropped, so a stop in between is told by the next start.
        cards.markRemoved({tree.path}, record ? removedWords(*record, byUser) : how(byUser), tools.disk.now());
        (void)tools.save(cards);  // the removal happened; a failed save is tried again with the next one
        if (record) {
            DiskJobs::Messages now{removedRow(tree, *record, byUser), removedEvent(tree, *record, byUser)};
            if (tools.told)
                tools.told(now, tree.path);
            else
                done.untold.insert(done.untold.end(), now.begin(), now.end());
            pairs.emplace_back(tree, std::move(*record));
        }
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

std::string keptText(const std::vector<DiskJobs::Left>& left) {
    return "Kept " + std::to_string(left.size()) + " merged worktree" + DiskJobs::plural(left.size()) + ": " +
           DiskJobs::leftWords(left);
}

std::string removalLine(const Worktree& tree, const WorktreeSafety::Removal& record) {
    std::string line = tree.path + ": branch " + record.branch + ", last commit " +
                       (record.head ? record.head->substr(0, 12) : std::string("unknown"));
    if (record.remote) line += ", remote " + *record.remote;
    line += "; recreate: " + WorktreeSafety::recreate(tree.path, tree.repo, record.branch, record.head);
    if (record.dataFolder)
        line += "; files git ignores moved to the Trash at " + *record.dataFolder + ": " +
                WorktreeSafety::words(record.movedData, 12);
    if (!record.clearedBuilds.empty())
        line += "; build output deleted (it rebuilds): " + WorktreeSafety::words(record.clearedBuilds, 8);
    return line;
}

DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report, bool paused) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    state.working = false;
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
        std::erase_if(report->worktrees, [&](const Worktree& w) { return holds(done.removed, w.path); });
        report->cardCount = static_cast<std::int64_t>(done.cardCount);
        filed.reportChanged = true;
    }
    return filed;
}

DiskJobs::Message removedRow(const Worktree& tree, const WorktreeSafety::Removal& record, std::optional<bool> byUser) {
    const std::string size = freedWords(tree.buildsGB() + tree.restGB, std::nullopt);
    return DiskJobs::Message::notice("1 merged worktree (" + size + "): " + tree.name() + " (" + record.branch + ")",
                                     removedWhy(byUser, record.dataFolder.has_value(), removalLine(tree, record)));
}

DiskJobs::Message removedEvent(const Worktree& tree, const WorktreeSafety::Removal& record, bool byUser) {
    std::string text =
        "Removed the merged worktree " + tree.name() + " (" + record.branch + ") " + how(byUser) +
        ": its code is in git; recreate: " + WorktreeSafety::recreate(tree.path, tree.repo, record.branch, record.head);
    if (record.dataFolder) text += "; its files git ignores went to the Trash as " + lastComponent(*record.dataFolder);
    return DiskJobs::Message::event(text);
}

DiskJobs::Messages resume(WorkCards& cards, const std::function<Outcome(const WorkCards&)>& save, Date now,
                          Trash& trash) {
    DiskJobs::Messages said;
    std::vector<std::string> finished;
    std::vector<std::string> back;
    std::vector<std::string> kept;
    // A journal not acted on (to the end) is moved out of the way, so no later start tries it again.
    auto setAside = [](const std::string& file, bool unreadable) {
        std::string movedTo;
        auto moved = RemovalJournal::setAside(file, unreadable, &movedTo);
        return moved.ok() ? "its journal kept as " + movedTo
                          : "its journal stays at " + file + " (" + moved.why() + ")";
    };
    for (auto& found : RemovalJournal::all()) {
        if (!found.journal) {
            kept.push_back("a removal journal that was not acted on (" + found.refused +
                           "): nothing was done from it, " + setAside(found.file, found.unreadable));
            continue;
        }
        auto& journal = found.journal;
        auto resumed = journal->resume(trash, found.savedAt);
        switch (resumed.end) {
            case RemovalJournal::Resumed::End::finished: {
                Worktree tree;
                tree.path = journal->worktree;
                tree.repo = journal->repo;
                tree.branch = journal->removal.branch;
                tree.head = journal->removal.head;
                cards.markRemoved({tree.path}, removedWords(journal->removal, std::nullopt), now);
                if (save) (void)save(cards);
                // A stop right after its row went out leaves the row to be written only once.
                const std::string line = removalLine(tree, journal->removal);
                const auto rows = Notices::load(Paths::notices());
                if (std::none_of(rows.begin(), rows.end(),
                                 [&](const auto& r) { return r.why.find(line) != std::string::npos; }))
                    said.push_back(removedRow(tree, journal->removal, std::nullopt));
                finished.push_back(resumed.words);
                break;
            }
            case RemovalJournal::Resumed::End::putBack: back.push_back(resumed.words); break;
            case RemovalJournal::Resumed::End::kept:
                kept.push_back(resumed.words + "; " + setAside(found.file, false));
                continue;
        }
        (void)RemovalJournal::clear(journal->worktree);
    }
    std::vector<std::string> parts;
    if (!finished.empty()) parts.push_back("finished " + joined(finished, "; "));
    if (!back.empty()) parts.push_back("undone " + joined(back, "; "));
    if (!kept.empty()) parts.push_back("left " + joined(kept, "; "));
    if (!parts.empty())
        said.push_back(DiskJobs::Message::event("Worktree removals a stop cut short: " + joined(parts, ". ") + "."));
    return said;
}

}  // namespace tolvar::WorktreeRemoval
