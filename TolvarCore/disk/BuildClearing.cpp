/*
 * Clears packages and build output from finished worktrees and words the outcome. start claims the
 * shared `working` flag and picks the worktrees, run checks and clears them without touching that
 * state, and finish releases the flag, hands on waiting removals and turns the Done into messages.
 * Each start that returns a list needs a finish after it, or later starts are refused. run gets
 * its clock, fresh worktree facts and deletions through Tools, and live fills in the real ones.
 */
#include "disk/BuildClearing.hpp"

#include <algorithm>
#include <utility>

#include <sys/stat.h>

#include "disk/FolderSize.hpp"
#include "disk/RebuildHint.hpp"
#include "foundation/Config.hpp"
#include "foundation/OwnChanges.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "worktrees/GitPorcelain.hpp"
#include "worktrees/WorkCards.hpp"
#include "worktrees/WorktreeSafety.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::BuildClearing {

// A given list wins over the report, even when it is empty, and then nothing starts. The flag is
// set only once there is something to do, so an absent result needs no finish.
std::optional<std::vector<Worktree>> start(DiskJobs::State& state, const std::optional<std::vector<Worktree>>& list,
                                           const std::optional<DiskReport>& report, Date now) {
    // A request that comes while a clearing runs is turned away, not queued.
    if (state.working) return std::nullopt;
    std::vector<Worktree> trees = list ? *list : report ? report->finished(now) : std::vector<Worktree>{};
    if (trees.empty()) return std::nullopt;
    state.working = true;
    return trees;
}

namespace {

// Left after a clearing: a thing this small is not worth a word.
constexpr std::int64_t leftoverFloor = 1 << 20;

// The space taken on disk, not the length: `st_blocks` counts units of 512 bytes, so a sparse file
// counts only for what it occupies. A link counts as itself, and a path that can't be read as 0,
// which puts it below the floor for leftovers.
std::int64_t bytesOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return FolderSize::measure(path).allocated;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Why something git ignores stayed where build output was cleared.
std::string whyLeft(const std::string& path) {
    const std::string name = lastComponent(path), parent = parentFolder(path);
    // Asked first, as it is the most telling answer: the name is one build tools use, but no rule
    // proves it for this parent folder. The neighbours that would have proved it are gathered for
    // the message; rules with another kind of proof add none, and without neighbours the bracket
    // is left out.
    if (ProjectBuilds::isBuildName(name) && !ProjectBuilds::kind(name, parent)) {
        std::vector<std::string> beside;
        if (auto rules = ProjectBuilds::rules().find(name); rules != ProjectBuilds::rules().end())
            for (const auto& rule : rules->second)
                if (const auto* next = std::get_if<ProjectBuilds::Next>(&rule.proof))
                    beside.insert(beside.end(), next->names.begin(), next->names.end());
        return "build tools use its name, but nothing shows one made it" +
               (beside.empty() ? std::string() : " (no " + joined(beside, " or ") + " beside it)") +
               ", so it may hold files of your own";
    }
    if (Worktrees::generatedNames().count(name)) return "tools make it, but it isn't build output Tolvar clears";
    return "git ignores it, but it may hold files that exist nowhere else";
}

}  // namespace

Tools Tools::live(TidyPlan::Cards card) {
    // Filled by position, so the order of these entries must follow the order of the fields in
    // Tools.
    return Tools{
        DiskJobs::Tools::live(),
        [](const Worktree& w, Date now) { return Worktrees::fresh(w, now); },
        std::move(card),
        [] { return Config::load(Paths::config()).config.tidy.appSessionHours; },
        [](const std::vector<BuildFolder>& builds) { return ProjectBuilds::clear(builds, {}); },
        [](const Worktree& w) {
            // Build output made since the look is cleared as well, measured now.
            std::vector<BuildFolder> builds = w.builds;
            // The builds already known come first and keep their measured sizes; the search adds
            // only paths not among them, so no folder is listed twice for clearing.
            for (const auto& found : ProjectBuilds::find(w.path, 4)) {
                if (std::any_of(builds.begin(), builds.end(),
                                [&](const BuildFolder& b) { return b.path == found.path; }))
                    continue;
                const auto size = FolderSize::measure(found.path);
                builds.push_back(ProjectBuilds::measured(found.path, w.name(), w.path, found.kind,
                                                         {size.allocated, size.privateBytes}, 0, std::nullopt));
            }
            return builds;
        },
        [](const Worktree& w, const std::vector<std::string>& named) {
            std::vector<DiskJobs::Left> left;
            auto status =
                runGitBytes(w.path, {"status", "--porcelain", "--ignored=matching", "--untracked-files=normal"},
                            Worktrees::gitSeconds);
            // When git gives no answer, no leftovers are reported, and the clearing itself is not
            // affected.
            if (!status) return left;
            for (auto entry : GitPorcelain::ignored(*status)) {
                while (entry.ends_with("/")) entry.pop_back();
                // Git writes an ignored folder as "build/". Without its slash it can be compared
                // with the kept paths, and its last component is the folder's name.
                const std::string path = joinPath(w.path, entry);
                // What already has its reason is passed over, with everything under it. The added
                // "/" keeps a named "wt/build" from also hiding "wt/build2".
                if (std::any_of(named.begin(), named.end(),
                                [&](const std::string& n) { return n == path || path.starts_with(n + "/"); }))
                    continue;
                const std::int64_t bytes = bytesOf(path);
                // The floor is 1 MiB (1 << 20 bytes), compared with the space on disk.
                if (bytes < leftoverFloor) continue;
                left.push_back({w.name() + "/" + entry + ", " + WorktreeSafety::byteCountText(bytes), whyLeft(path)});
            }
            return left;
        },
        [](const std::vector<std::pair<FolderStamp, FolderStamp>>& touched, Date now) {
            // Not kept, the folder reads as changed now for a while: nothing is lost.
            (void)noteOwnChanges(OwnChanges::file(), touched, now);
        },
    };
}

namespace {

// Why a worktree git lists now is not finished: what keeps it, else its latest change.
std::string notFinished(const Worktree& fresh, Date now) {
    // With nothing named that keeps it, what is left to tell is how lately it changed.
    auto why = fresh.keptBecause(now);
    if (why.empty()) return "changed " + Worktrees::ageText(fresh.quietSince(), now);
    return joined(why, ", ");
}

// A path inside the worktree as its folder name and the rest ("wt/app/build").
std::string inTree(const Worktree& tree, const std::string& path) {
    // The slash stays with the rest, so the two parts join as they are. A path outside the
    // worktree is given whole.
    if (path.starts_with(tree.path + "/")) return tree.name() + path.substr(tree.path.size());
    return path;
}

}  // namespace

// Takes the worktrees one after another. One that fails a check goes to `left` with its reason and
// the next is tried, so a refusal never ends the pass.
Done run(const std::vector<Worktree>& list, bool byUser, const Tools& tools) {
    Done done;
    done.byUser = byUser;
    // Read before the first deletion, as the rise in free space at the end is reckoned from it.
    const auto before = tools.disk.freeBefore();
    for (const auto& tree : list) {
        // Read again for each worktree, since clearing the ones before may have taken a while.
        const Date now = tools.disk.now();
        // The list may be older than the worktree's present state, so finished is judged on facts
        // read now, also when the user asked.
        const auto fresh = tools.fresh(tree, now);
        if (!fresh) {
            done.left.push_back({tree.name(), "git no longer lists it as a worktree"});
            continue;
        }
        if (!fresh->finished(now)) {
            done.left.push_back({tree.name(), notFinished(*fresh, now)});
            continue;
        }
        // Only a clearing nobody asked for has to pass this further check against the card and the
        // app session hours. Without a source for the hours, the default of Config applies.
        if (!byUser) {
            const auto card = tools.card ? tools.card(tree.path) : std::nullopt;
            const double hours = tools.appHours ? tools.appHours() : Config{}.tidy.appSessionHours;
            if (auto why = TidyPlan::recheck(fresh, false, card, hours, now, KeepRules::plain, {})) {
                done.left.push_back({tree.name(), *why});
                continue;
            }
        }
        // The same list is used for clearing and, further down, for the commands that rebuild it.
        // Without a tool for it, the builds recorded in the worktree are used.
        const auto builds = tools.builds ? tools.builds(tree) : tree.builds;
        const auto cleared = tools.clear(builds);
        // Deleting changes the dates of the folders around. They are noted at once, so that
        // Tolvar's own clearing isn't later read as work in the worktree.
        if (tools.noteOwn) tools.noteOwn(cleared.touched, now);
        // Full paths, unlike the shortened ones in `done.kept`: leftover compares them to avoid
        // naming a folder a second time.
        std::vector<std::string> named;
        for (const auto& kept : cleared.kept) {
            done.kept.push_back({inTree(tree, kept.path), kept.why});
            named.push_back(kept.path);
        }
        // What stays and takes space is named with why: nothing is left without a word.
        if (tools.leftover)
            for (auto& left : tools.leftover(tree, named)) done.kept.push_back(std::move(left));
        // Either sign is enough: a folder that went counts even when its measured size is 0.
        if (cleared.freedGB > 0 || !cleared.cleared.empty()) {
            done.totalGB += cleared.freedGB;
            // `cleared` and `clearedFolders` grow together, one entry each per worktree, and
            // finish pairs them by index.
            done.cleared.push_back(tree);
            std::vector<std::string> went;
            // Shown relative to the worktree: "/src/wt/app/build" in "/src/wt" becomes
            // "app/build".
            for (const auto& path : cleared.cleared)
                went.push_back(path.starts_with(tree.path + "/") ? path.substr(tree.path.size() + 1) : path);
            done.clearedFolders.push_back(std::move(went));
            // Commands shared by several worktrees are kept once, in the order first met.
            for (auto& tool : RebuildHint::commands(builds, tree.path))
                if (std::find(done.rebuild.begin(), done.rebuild.end(), tool) == done.rebuild.end())
                    done.rebuild.push_back(std::move(tool));
        }
    }
    // Asked only when something went; otherwise there is no gain to tell of.
    if (!done.cleared.empty()) done.rise = tools.disk.rise(before);
    return done;
}

// Expects the Done of the run that start allowed. The report is changed in place, and the messages
// are returned for the caller to send.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report, bool paused) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    // Released before any return below, so no outcome leaves the flag set. The waiting removals
    // are taken out of the state in either case; while paused they are dropped here, not put back.
    state.working = false;
    // Waiting removals are looked at again now: none starts while automatic actions are paused.
    if (auto waiting = std::exchange(state.pendingRemove, {}); !paused) filed.removeNext = std::move(waiting);
    // This returns early, so the separate messages below don't repeat the same reasons. A clearing
    // nobody asked for goes on and tells only what stayed.
    if (done.cleared.empty() && done.byUser) {
        // One answer to the request, naming every worktree and folder that kept its files.
        auto all = done.left;
        all.insert(all.end(), done.kept.begin(), done.kept.end());
        filed.said.push_back(
            Message::event("Nothing was cleared: " +
                           (all.empty() ? std::string("no packages or build output were left in those worktrees")
                                        : DiskJobs::leftWords(all))));
        return filed;
    }
    if (!done.left.empty()) {
        filed.said.push_back(
            Message::event("Left packages and build output in place: " + DiskJobs::leftWords(done.left)));
    }
    if (!done.kept.empty()) filed.said.push_back(Message::event("Kept in place: " + DiskJobs::leftWords(done.kept)));
    // From here on at least one worktree was cleared, so the count and the size have something to
    // speak of.
    if (done.cleared.empty()) return filed;
    const std::size_t n = done.cleared.size();
    const std::string size = freedWords(done.totalGB, done.rise);
    // Each worktree named with what went from it, and only that.
    std::vector<std::string> names;
    // The index is checked against `clearedFolders`, so a Done without folder lists still gets its
    // worktrees named, just without brackets.
    for (std::size_t i = 0; i < done.cleared.size(); ++i) {
        std::string name = done.cleared[i].name();
        if (i < done.clearedFolders.size() && !done.clearedFolders[i].empty())
            name += " (" + joined(done.clearedFolders[i], ", ") + ")";
        names.push_back(std::move(name));
    }
    // The notice carries the grounds for the clearing and how to get things back; with no known
    // rebuild command it speaks of an install in general.
    filed.said.push_back(Message::notice(
        "packages and build output in " + std::to_string(n) + " finished worktree" + DiskJobs::plural(n) + " (" + size +
            "): " + DiskJobs::shortList(names),
        std::string(done.byUser ? "cleared by you from Tolvar: their work is merged into main and nothing in them had "
                                  "changed"
                                : "cleared on its own: their work is merged into main, and nothing in them was made, "
                                  "built, installed or changed in the last day (an hour once their Claude app "
                                  "sessions are archived)") +
            "; " + (done.rebuild.empty() ? std::string("an install") : RebuildHint::words(done.rebuild)) +
            " or a build brings them back. `git worktree lock <folder>` keeps Tolvar out of one"));
    // The second message is the one for the person, and `byUser` goes with it.
    filed.said.push_back(Message::told(
        done.byUser, "Cleared packages and build output from " + std::to_string(n) + " finished worktree" +
                         DiskJobs::plural(n) + " (work merged into main, nothing changed): " + size + ", in " +
                         DiskJobs::shortList(names) + ". Code, branches and conversations are untouched" +
                         (done.rebuild.empty() ? std::string(".")
                                               : "; " + RebuildHint::words(done.rebuild) +
                                                     " brings them back if a worktree is used again.")));
    // Worktrees are matched by path, since those in `done` are copies. Their builds are emptied so
    // the report no longer lists them, and the flag tells the caller that it differs now.
    if (report) {
        for (auto& w : report->worktrees)
            if (std::any_of(done.cleared.begin(), done.cleared.end(),
                            [&](const Worktree& c) { return c.path == w.path; }))
                w.builds.clear();
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::BuildClearing
