/*
 * Turns the result of a disk round into a Decision: messages to say and jobs to start. The steps
 * of a round share one DiskJobs::State, which they change as they go. Its `told` set holds keys
 * made of a prefix and a path or id, which keep the same advice from being repeated round after
 * round. Its `working` flag, once claimed by one step, makes the later ones hold back or wait, so
 * the order of the steps decides which job goes first. The Trash functions further down use none
 * of that state.
 */
#include "disk/DiskAdvice.hpp"

#include <algorithm>
#include <cctype>

#include "disk/AppCheckpoints.hpp"
#include "disk/BuildClearing.hpp"
#include "disk/DiskTexts.hpp"
#include "disk/WorktreeRemoval.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "platform/Trash.hpp"
#include "worktrees/WorktreeSafety.hpp"

namespace tolvar::DiskAdvice {

namespace {

using DiskJobs::Message;

// For size words that land in the middle of a sentence. The cast to unsigned char is needed
// because std::tolower is undefined for negative char values. An empty text comes back unchanged.
std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Without a `freesText` the words rest on `frees` alone: 2.34 gives "at least 2.3 GB".
std::string sizeWords(const FreesText& freesText, double takes, double frees, bool measured) {
    return lowerFirst(freesText ? freesText(takes, frees, measured) : format("At least %.1f GB", frees));
}

// When one of the worktrees is new to the key's advice: every key added, and the size words of
// the whole group (its build output alone, or the whole worktrees).
std::optional<std::string> newGroup(DiskJobs::State& state, const std::string& prefix,
                                    const std::vector<Worktree>& trees, bool whole, const FreesText& freesText) {
    // One unseen path is enough to tell the whole group again. An empty list passes this test too,
    // so it yields no words.
    if (std::all_of(trees.begin(), trees.end(), [&](const Worktree& w) { return state.told.count(prefix + w.path); }))
        return std::nullopt;
    double takes = 0, frees = 0;
    bool measured = true;
    for (const auto& w : trees) {
        state.told.insert(prefix + w.path);
        takes += w.buildsGB() + (whole ? w.restGB : 0);
        // Where the private size of the rest is unknown, its full size stands in. With 3 GB of
        // builds, 2 of them private, and a rest of 1 GB without a private figure, the whole
        // worktree takes 4 and frees 3; its builds alone take 3 and free 2.
        frees += w.buildsPrivateGB() + (whole ? w.restPrivateGB.value_or(w.restGB) : 0);
        // A single unmeasured worktree makes the sum count as unmeasured.
        measured = measured && w.sizeMeasured();
    }
    return sizeWords(freesText, takes, frees, measured);
}

// The entries of a plan list whose key is new: their keys added, written as "name (why)".
std::vector<DiskJobs::Left> newKept(DiskJobs::State& state, const std::string& prefix,
                                    const std::vector<TidyPlan::Kept>& list) {
    std::vector<DiskJobs::Left> out;
    // The key leaves out the reason, so a worktree whose reason changes later is not told again
    // under the same prefix.
    for (const auto& k : list)
        if (state.told.insert(prefix + k.tree.path).second) out.push_back({k.tree.name(), k.why});
    return out;
}

// In alert mode this speaks once for each new set of projects; in auto mode it claims the job and
// hands over the folders without a message.
void idleFlutter(const Round& round, DiskJobs::State& state, Decision& decision) {
    const auto& entries = round.report.idleFlutter ? *round.report.idleFlutter : std::vector<BuildFolder>{};
    const auto& tidy = round.config.tidy;
    switch (tidy.idleFlutterBuilds) {
        case Config::TidyMode::alert: {
            std::vector<std::string> paths;
            double total = 0;
            for (const auto& e : entries) {
                total += e.gb;
                // A project can have several build folders: each adds to the total, but the
                // project counts once. Two folders of 0.6 GB in one project give 1 worktree and
                // 1.2 GB.
                if (std::find(paths.begin(), paths.end(), e.projectPath) == paths.end()) paths.push_back(e.projectPath);
            }
            bool anyNew = false;
            for (const auto& p : paths)
                if (!state.told.count("flutter:" + p)) anyNew = true;
            // Leaves before any key is added, so projects that together hold under 1 GB still
            // count as new when they grow. The negated comparison also stops on a total that is
            // not a number.
            if (!anyNew || !(total >= 1.0)) break;
            for (const auto& p : paths) state.told.insert("flutter:" + p);
            decision.said.push_back(Message::alert(format(
                "%d idle worktree%@ hold Flutter build output (%.1f GB): nothing runs in them and nothing changed for "
                "%.0f h. Clearing it is `flutter clean`: code and changes stay, the next build takes a few minutes "
                "longer. To have Tolvar do it on its own: config.json: tidy.idleFlutterBuilds set to auto.",
                paths.size(), DiskJobs::plural(paths.size()), total, tidy.idleFlutterHours)));
            break;
        }
        case Config::TidyMode::auto_:
            // `working` may have been set by the build clearing earlier in the same round. Nothing
            // is queued in that case; a later round has to find the folders idle again.
            if (!entries.empty() && !state.working && !round.paused) {
                state.working = true;
                decision.clearIdleFlutter = entries;
                decision.idleFlutterHours = tidy.idleFlutterHours;
            }
            break;
        case Config::TidyMode::off: break;
    }
}

}  // namespace

TidySoon::Item headsUp(const Worktree& tree, Date now) {
    TidySoon::Item item;
    // afterRound looks for this id in the gate's answer, so both sides must use the same form.
    item.id = "worktree:" + tree.name();
    item.kind = TidySoon::Item::Kind::worktree;
    item.title = tree.name();
    item.folder = tree.path;
    item.due = now;
    return item;
}

void checkpoints(const std::vector<CheckpointFolder>& folders, std::optional<double> realFreeGB, const Config& config,
                 bool paused, DiskJobs::State& state, Decision& decision) {
    const auto mode = config.care.appCheckpoints;
    if (mode == Config::TidyMode::off || folders.empty()) return;
    for (const auto& f : folders) {
        AppCheckpoints::Found found{AppCheckpoints::Rule{f.id, f.path, f.app, std::nullopt, f.cost}, f.path, f.gb,
                                    f.appRunning};
        // A pause blocks the clearing but not the advice: a paused folder falls through to the cap
        // check below. These clearings neither check nor set `working`.
        if (!paused && AppCheckpoints::clearNow(found, mode, config.care.appCheckpointsCapGB, realFreeGB,
                                                config.care.cleanCachesBelowGB)) {
            decision.clearCheckpoints.push_back(f.id);
            continue;
        }
        const std::string key = "checkpoints:" + f.id;
        if (f.gb >= config.care.appCheckpointsCapGB) {
            if (state.told.insert(key).second)
                decision.said.push_back(Message::alert(AppCheckpoints::text(found, mode)));
        } else {
            // Falling below the cap makes the folder new again. With a cap of 5 GB it is told at
            // 6, silent at 7, forgotten at 4 and told once more at 6.
            state.told.erase(key);
        }
    }
}

Decision afterRound(const Round& round, DiskJobs::State& state, const Gate& gate, const FreesText& freesText) {
    Decision decision;
    const auto& plan = round.plan;
    const auto& report = round.report;
    const Date now = round.now;

    checkpoints(report.checkpoints ? *report.checkpoints : std::vector<CheckpointFolder>{}, round.freeAtRound,
                round.config, round.paused, state, decision);

    // Goes ahead of the Flutter and removal steps: when start accepts the list it sets `working`,
    // and both of those look at it. The list is given outright, so no report is passed.
    if (!plan.clear.empty() && !round.paused)
        decision.clearBuilds = BuildClearing::start(state, plan.clear, std::nullopt, now);

    idleFlutter(round, state, decision);

    std::vector<TidySoon::Item> items;
    for (const auto& w : plan.remove) items.push_back(headsUp(w, now));
    // Without a gate nothing passes, so no worktree is removed on its own. The gate is asked even
    // when the list is empty or the round is paused.
    const std::set<std::string> passed = gate ? gate(items) : std::set<std::string>{};
    std::vector<Worktree> gated;
    // `items` was built from `plan.remove` in the same order, so one index serves both.
    for (std::size_t i = 0; i < plan.remove.size(); ++i)
        if (passed.count(items[i].id)) gated.push_back(plan.remove[i]);

    // The round's list replaces the waiting one: a round with nothing to remove, or a paused
    // one, leaves nothing waiting.
    state.pendingRemove.clear();
    // While a job is under way, perhaps one claimed a few steps above, the removals wait in the
    // state, and BuildClearing::finish takes them up when its job ends.
    if (!gated.empty() && !round.paused) {
        if (state.working)
            state.pendingRemove = gated;
        else
            decision.removeWorktrees = WorktreeRemoval::start(state, gated, std::nullopt, now);
    }

    // "held:" and "kept:" are separate prefixes, so having told one about a worktree doesn't
    // silence the other.
    if (auto held = newKept(state, "held:", plan.held); !held.empty())
        decision.said.push_back(Message::event("Left packages and build output in " + std::to_string(held.size()) +
                                               " finished worktree" + DiskJobs::plural(held.size()) +
                                               " for now: " + DiskJobs::leftWords(held)));
    if (auto kept = newKept(state, "kept:", plan.kept); !kept.empty())
        decision.said.push_back(Message::event(WorktreeRemoval::keptText(kept)));

    // The count and size cover the whole group even when one newcomer set it off: four worktrees
    // told before and one new are announced as 5.
    if (auto group = newGroup(state, "builds:", plan.suggestClear, false, freesText))
        decision.said.push_back(Message::alert(format(
            "%d finished worktree%@ hold installed packages and build output; clearing them frees %@. Their work "
            "is merged into main and nothing in them changed, so this is safe to clear. To have Tolvar do it on its "
            "own: config.json: tidy.worktreeBuilds set to auto.",
            plan.suggestClear.size(), DiskJobs::plural(plan.suggestClear.size()), *group)));
    // Only three or more are worth a word; fewer add no key, so they still count as new later.
    if (plan.suggestRemove.size() >= 3)
        if (auto group = newGroup(state, "remove:", plan.suggestRemove, true, freesText))
            decision.said.push_back(Message::alert(format(
                "%d worktrees are merged into main with nothing else in them (removing them frees %@). They can be "
                "removed: their conversations and branches stay, so one can be made again for a fix. To have Tolvar "
                "do it on its own: config.json: tidy.mergedWorktrees set to auto.",
                plan.suggestRemove.size(), *group)));
    if (round.config.tidy.mergedWorktrees != Config::TidyMode::off) {
        std::vector<std::string> names;
        // The key is added after the launch-file test has passed, so a worktree that fails it now
        // can still be named in a later round.
        for (const auto& w : report.worktrees)
            if (w.onlyLaunchFileNew(now) && state.told.insert("launch:" + w.path).second) names.push_back(w.name());
        if (!names.empty()) decision.said.push_back(Message::alert(launchFileText(names)));
    }
    if (auto text = diskForecastText(report, round.freeGB, now))
        if (!state.lastForecast || now - *state.lastForecast >= 43'200) {
            // Moves on only when a forecast is really said, so rounds without one don't push the
            // next one back.
            state.lastForecast = now;
            decision.said.push_back(Message::alert(*text));
        }
    return decision;
}

// A missing, zero or negative capacity gives 0, which avoids the division and reads as a disk that
// isn't full. With 500 GB in all and 40 free the result is 92.
double usedPercent(std::optional<double> capacityGB, double realFreeGB) {
    if (!capacityGB || !(*capacityGB > 0)) return 0;
    return (*capacityGB - realFreeGB) / *capacityGB * 100;
}

TolvarTrash::Pass housekeep(Date now, double diskUsedPercent, Trash& trash) {
    return TolvarTrash::housekeep(now, diskUsedPercent, trash);
}

std::string trashItemsText(const std::vector<TolvarTrash::Item>& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(lastComponent(item.path) + " (" + WorktreeSafety::byteCountText(item.bytes) + ")");
    return DiskJobs::shortList(names);
}

// `diskUsedPercent` picks the waiting times named in both texts, so it should be the figure the
// housekeeping pass was given; otherwise the words and the deeds could differ.
DiskJobs::Messages trashNotices(const std::vector<TolvarTrash::Item>& announce,
                                const std::vector<TolvarTrash::Item>& emptied, double diskUsedPercent) {
    DiskJobs::Messages said;
    const bool nearlyFull = diskUsedPercent > TolvarTrash::nearlyFullPercent;
    if (!announce.empty())
        said.push_back(Message::alert(
            "Tolvar will empty " + std::to_string(announce.size()) + " item" + DiskJobs::plural(announce.size()) +
            " it put in the Trash " +
            (nearlyFull ? "an hour from now at the earliest (the disk is over 90% full)" : "tomorrow at the earliest") +
            ": " + trashItemsText(announce) + ". Restore anything you want to keep."));
    if (!emptied.empty()) {
        // The notice spells out every emptied item with its origin and full path; the event after
        // it makes do with the short list.
        std::string each;
        for (std::size_t i = 0; i < emptied.size(); ++i)
            each += (i ? " | " : "") + emptied[i].what + ", " + emptied[i].path;
        said.push_back(
            Message::notice(std::to_string(emptied.size()) + " item" + DiskJobs::plural(emptied.size()) +
                                " Tolvar had put in the Trash: " + trashItemsText(emptied),
                            std::string("emptied from the Trash on its own, ") +
                                (nearlyFull ? "7 days after (the disk was over 90% full)" : "30 days after") +
                                ", and announced first: " + each));
        said.push_back(Message::event("Emptied from the Trash what Tolvar had put there: " + trashItemsText(emptied)));
    }
    return said;
}

DiskJobs::Messages trashTroubleNotices(const std::vector<TolvarTrash::Item>& stuck,
                                       const TolvarTrash::CutShort& cutShort) {
    DiskJobs::Messages said;
    // Each stuck item gets a message of its own, while everything about an emptying cut short goes
    // into one.
    for (const auto& item : stuck)
        said.push_back(Message::event("Couldn't empty " + item.path + " (" + item.what +
                                      ") from the Trash: " + item.stuck.value_or("it could not be removed whole") +
                                      ". It stays there as it is; empty it yourself if you don't need it"));
    if (cutShort.finished.empty() && cutShort.kept.empty()) return said;
    // Each clause added below starts with its own semicolon, so the sentence reads right with
    // either one or both. The return above guarantees at least one.
    std::string text = "An emptying of the Trash was cut short when Tolvar stopped";
    if (!cutShort.finished.empty()) {
        std::vector<std::string> paths;
        for (const auto& item : cutShort.finished) paths.push_back(item.path);
        text += "; finished it now: " + joined(paths, ", ") + " and its Trash information are gone";
    }
    if (!cutShort.kept.empty()) {
        std::vector<std::string> paths;
        for (const auto& item : cutShort.kept) paths.push_back(item.path + " (" + item.stuck.value_or("") + ")");
        text += "; couldn't finish, so these stay in the Trash: " + joined(paths, ", ");
    }
    said.push_back(Message::event(text));
    return said;
}

}  // namespace tolvar::DiskAdvice
