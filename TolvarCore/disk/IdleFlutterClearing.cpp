/*
 * Clears Flutter build output from worktrees that are still idle when their turn comes, and words
 * the outcome. run takes the free space, calls tools.clear and measures the rise; finish then
 * resets the working flag, tells what went and drops the cleared projects from the report. The
 * live tools carry their own list of worktrees and look at a project's worktree again when
 * IdleFlutter::clear asks about it.
 */
#include "disk/IdleFlutterClearing.hpp"

#include <algorithm>

#include "cleanup/IdleFlutter.hpp"
#include "disk/FolderSize.hpp"
#include "foundation/OwnChanges.hpp"
#include "foundation/Text.hpp"
#include "worktrees/Worktrees.hpp"

namespace tolvar::IdleFlutterClearing {

Tools Tools::live(std::vector<Worktree> trees) {
    return Tools{
        DiskJobs::Tools::live(),
        [trees = std::move(trees)](const std::vector<BuildFolder>& folders, double quietHours, Date now,
                                   std::vector<std::string>* cleared) {
            const IdleFlutter::StillIdle stillIdle = [&](const std::string& project) {
                auto it =
                    std::find_if(trees.begin(), trees.end(), [&](const Worktree& w) { return w.path == project; });
                // A project without a known worktree, or one that cannot be looked at afresh,
                // counts as not idle: in doubt its build output stays.
                if (it == trees.end()) return false;
                const auto w = Worktrees::fresh(*it, now);
                if (!w) return false;
                const IdleFlutter::Tree tree{
                    w->path, w->merged, static_cast<int>(w->changed), w->inUse, w->locked, w->lastChange, w->lastBuilt};
                // idle filters a list, so the one worktree goes in alone, and getting it back
                // means it is still idle.
                return !IdleFlutter::idle({tree}, quietHours, now, [now](const IdleFlutter::Tree& t) {
                            return IdleFlutter::lastEdit(t.path, 50'000, now);
                        }).empty();
            };
            auto result = IdleFlutter::clear(folders, stillIdle, cleared);
            // Tolvar's own deletes are no change of the person's in those worktrees.
            (void)noteOwnChanges(OwnChanges::file(), result.touched, now);
            return result;
        },
    };
}

Done run(const std::vector<BuildFolder>& folders, double quietHours, const Tools& tools) {
    Done done;
    done.quietHours = quietHours;
    const auto before = tools.disk.freeBefore();
    // The names of cleared projects come back through the pointer, so done.cleared may be read
    // only after this call.
    done.freedGB = tools.clear(folders, quietHours, tools.disk.now(), &done.cleared).freedGB;
    if (!done.cleared.empty()) done.rise = tools.disk.rise(before);
    return done;
}

DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    // Reset before the early return, because a run that cleared nothing must free the disk for the
    // next job too. Such a run says nothing and leaves the report as it was.
    state.working = false;
    if (done.cleared.empty()) return filed;
    const std::size_t n = done.cleared.size();
    const std::string list = DiskJobs::shortList(done.cleared);
    const std::string size = freedWords(done.freedGB, done.rise);
    filed.said.push_back(Message::notice(
        "Flutter build output in " + std::to_string(n) + " idle worktree" + DiskJobs::plural(n) + " (" + size +
            "): " + list,
        format("cleared on its own (config.json: tidy.idleFlutterBuilds: auto): nothing ran in them and nothing "
               "changed or "
               "was built for %.0f h; release builds were kept; the next build makes it again. `git worktree lock "
               "<folder>` keeps Tolvar out of one",
               done.quietHours)));
    filed.said.push_back(Message::event("Cleared Flutter build output (flutter clean) in " + std::to_string(n) +
                                        " idle worktree" + DiskJobs::plural(n) + ": " + list + ", " + size +
                                        ". Code and changes are untouched."));
    if (report) {
        // Entries are matched by project name, so all build folders of a cleared project leave the
        // report together.
        if (report->idleFlutter)
            std::erase_if(*report->idleFlutter, [&](const BuildFolder& b) {
                return std::find(done.cleared.begin(), done.cleared.end(), b.project) != done.cleared.end();
            });
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::IdleFlutterClearing
