#include "disk/WorktreeRemoval.hpp"

#include <algorithm>
#include <utility>

#include "disk/FolderSize.hpp"
#include "foundation/ActiveDays.hpp"
#include "foundation/Paths.hpp"
#include "platform/PathNames.hpp"
#include "sessions/SessionRoots.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::WorktreeRemoval {

namespace {

bool holds(const std::vector<Worktree>& trees, const std::string& path) {
    return std::any_of(trees.begin(), trees.end(), [&](const Worktree& w) { return w.path == path; });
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
        if (auto record = tools.takeRemoval(tree.path)) pairs.emplace_back(tree, std::move(*record));
    }

    if (!done.removed.empty()) {
        done.rise = tools.disk.rise(before);
        const std::string how = byUser ? "by you" : "automatically";
        const Date now = tools.disk.now();
        for (const auto& [tree, record] : pairs) {
            std::string words = how + ", deleted (its code is in git";
            if (record.remote) words += " and at " + *record.remote;
            words += ")";
            if (record.dataFolder)
                words += "; its files git ignores went to the Trash as " + lastComponent(*record.dataFolder);
            cards.markRemoved({tree.path}, words, now);
        }
        std::vector<std::string> bare;
        for (const auto& tree : done.removed)
            if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first.path == tree.path; }))
                bare.push_back(tree.path);
        if (!bare.empty()) cards.markRemoved(bare, how, now);
        (void)tools.save(cards);  // the removal happened; a failed save is tried again with the next one
    }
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
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) all += (i ? ", " : "") + names[i];
    std::string lines;
    for (std::size_t i = 0; i < done.lines.size(); ++i) lines += (i ? " | " : "") + done.lines[i];
    filed.said.push_back(Message::notice(
        std::to_string(n) + " merged worktree" + DiskJobs::plural(n) + " (" + size + "): " + all,
        std::string(done.byUser ? "removed by you from Tolvar" : "removed on its own") +
            ": merged into main, nothing changed or new, nothing running in it or with files open there, no live "
            "session. Each folder was deleted: its code is in git, and the command below makes it again" +
            (done.moved > 0 ? "; files git ignores that aren't caches were moved to the Trash first (Tolvar empties "
                              "them after 30 days, saying so a day before)"
                            : "") +
            ": " + lines +
            ". Each has a memory card in WORK-LOG.md, and branches and conversations are kept (Tolvar → AI Agents → "
            "Past work → Reopen, or `git worktree add <folder> <branch>`)"));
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

}  // namespace tolvar::WorktreeRemoval
