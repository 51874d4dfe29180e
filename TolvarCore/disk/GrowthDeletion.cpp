/*
 * Carries one deletion through three steps that hand values along: start finds the id in the
 * report and judges it again, run checks and removes the paths, and finish words the result and
 * updates the report. start sets state.working only when it hands out a Go and finish clears it,
 * so a Go must always reach finish, or later requests are turned away as busy. run touches neither
 * the state nor the report, which lets the slow file work happen on another queue.
 */
#include "disk/GrowthDeletion.hpp"

#include <algorithm>

#include "disk/FolderSize.hpp"
#include "drill/ChangeTable.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthVerdict.hpp"
#include "foundation/Paths.hpp"
#include "platform/ItemCheck.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::GrowthDeletion {

Facts Facts::live(std::vector<DrillRequest::App> running, Date now) {
    // Resolved like the watched roots, so the guards compare paths of one form.
    const std::string given = Paths::userHome();
    // A home that cannot be resolved is used as given. The git check below holds its own copy, so
    // it does not depend on the Facts it travels in.
    std::string home = folders::realPath(given).value_or(given);
    return Facts{home, watchedRoots(), std::move(running), now,
                 [home](const std::string& path) { return GrowthDrill::insideGitRepo(path, home); }};
}

Started start(DiskJobs::State& state, const std::optional<DiskReport>& report, const std::string& id,
              const Facts& facts) {
    using DiskJobs::Message;
    Started started;
    if (state.working) {
        started.said.push_back(Message::event(
            "Nothing was deleted: Tolvar is busy with another tidy-up of the disk; ask again when it's done"));
        return started;
    }
    const GrowthLeaf* found = nullptr;
    if (report && report->drill)
        for (const auto& leaf : report->drill->leaves)
            if (leaf.id == id) {
                found = &leaf;
                break;
            }
    if (!found) {
        started.said.push_back(
            Message::event("Nothing was deleted: that item isn't in Tolvar's latest look at the disk"));
        return started;
    }
    // A copy, because the fields below are renewed for this request alone; the finding in the
    // report keeps what the drill wrote.
    GrowthLeaf leaf = *found;
    leaf.appRunning = leaf.app ? GrowthDrill::isRunning(*leaf.app, leaf.path, facts.running) : false;
    // Only a folder that grew is judged afresh. A finding of another kind keeps the verdict from
    // the report, with just its appRunning renewed.
    if (leaf.kind == GrowthLeaf::Kind::grew) {
        GrowthVerdict::Facts judged;
        judged.path = leaf.path;
        judged.kind = GrowthLeaf::Kind::grew;
        judged.home = facts.home;
        judged.roots = facts.roots;
        judged.app = leaf.app;
        judged.running = leaf.appRunning;
        judged.inProject = facts.inProject ? facts.inProject(leaf.path) : false;
        judged.lastRead = leaf.lastRead;
        judged.now = facts.now;
        leaf.verdict = GrowthVerdict::judge(judged);
    }
    const auto paths = leaf.deletes();
    const bool allowed = std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
        return GrowthDrill::mayDelete(p, facts.home, facts.roots);
    });
    // A finding from a drill that kept no record of what it saw cannot be checked before it goes.
    const bool seen =
        leaf.seen && std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return std::any_of(leaf.seen->begin(), leaf.seen->end(), [&](const GrowthSeen& s) { return s.path == p; });
        });
    // This answer is for a finding that could otherwise go. One that also fails canDelete or
    // mayDelete falls through to the last message, which names the running app or says the item is
    // no longer offered.
    if (leaf.canDelete() && allowed && !seen) {
        started.said.push_back(Message::event("Nothing was deleted from " + leaf.name +
                                              ": Tolvar can't tell it is still what it looked at; its next look "
                                              "at the disk offers it again"));
        return started;
    }
    if (leaf.canDelete() && allowed) {
        // The leaf is moved into the Go, so this branch must return before the message below reads
        // it. paths was taken from it earlier and is still whole.
        state.working = true;
        started.go = Go{id, std::move(leaf), paths, facts.home, facts.roots};
        return started;
    }
    started.said.push_back(Message::event("Left " + leaf.name + " in place: " +
                                          (leaf.appRunning ? leaf.app.value_or("its app") + " is running"
                                                           : "it's no longer something Tolvar offers to delete")));
    return started;
}

// Asks about the place first and the item second: allowed folder, then mounts on the way, then the
// recorded identity. The first question that fails supplies the text shown to the person, so the
// order also decides which reason they read.
std::optional<std::string> changedSince(const std::string& path, const GrowthLeaf& leaf, const std::string& home,
                                        const std::vector<std::string>& roots) {
    // The path as written: resolving its folder would let a link put there lead elsewhere.
    if (!GrowthDrill::mayDelete(path, home, roots)) return path + " is no longer a place Tolvar deletes in";
    // Reached through a mount, the path is another file system's (a bind mount of the person's
    // documents, say): the drill never offers it, and a request naming it deletes nothing there.
    if (auto mount = GrowthDrill::acrossMount(path, roots))
        return *mount + ", and Tolvar deletes only on the file system of the folder it watches";
    auto judged = judgedAs(path, leaf);
    if (!judged) return "Tolvar can't tell " + path + " is still what it looked at";
    // The second value of the pair is when the drill's look began, the limit against which newer
    // content is told.
    auto still = items::stillAsJudged(path, judged->first, judged->second.seconds);
    if (!still) return still.why();
    return std::nullopt;
}

std::optional<std::pair<items::Identity, Date>> judgedAs(const std::string& path, const GrowthLeaf& leaf) {
    const GrowthSeen* seen = nullptr;
    // The loop does not stop at a match, so if two records name the same path the later one
    // counts.
    if (leaf.seen)
        for (const auto& s : *leaf.seen)
            if (s.path == path) seen = &s;
    const auto kind = seen ? items::kindFromText(seen->kind) : std::nullopt;
    const auto birth = seen ? items::birthFromText(seen->born.value_or("")) : std::nullopt;
    // A record whose kind or birth text cannot be read counts as no record: the path is refused
    // rather than compared on part of its identity.
    if (!seen || !kind || !birth) return std::nullopt;
    return std::pair{items::Identity{seen->device, seen->inode, *kind, *birth}, seen->at};
}

Done run(const Go& go, const DiskJobs::Tools& tools) {
    Done done{go.id, go.leaf, 0, std::nullopt, std::nullopt, {}};
    // Every path is checked before the first goes: a finding is deleted whole or not at all.
    for (const auto& path : go.paths)
        if (auto why = changedSince(path, go.leaf, go.home, go.roots)) {
            done.changed = std::move(why);
            return done;
        }
    // Read after the checks and before the first removal, since the rise is measured against it.
    const auto before = tools.freeBefore();
    for (const auto& path : go.paths) {
        // Checked again by the remover itself: what the drill saw, and nothing newer than its look.
        auto judged = judgedAs(path, go.leaf);
        auto removal = judged ? tools.remove(path, judged->first, fileTimeOf(judged->second.seconds))
                              : folders::Removal{
                                    Outcome::failure("Tolvar can't tell " + path + " is still what it looked at"), {}};
        // Mount points from all paths gather here for finish to name. Say a is removed, b goes
        // except for the mount b/m, and c fails with c itself kept: removed ends at 2, and kept
        // holds b/m and c.
        done.kept.insert(done.kept.end(), removal.kept.begin(), removal.kept.end());
        // A path that went but for a mount point kept inside it counts as deleted.
        if (removal.ok() || (!removal.kept.empty() && removal.kept.front() != path)) ++done.removed;
    }
    // With nothing removed there is no rise to measure, and finish returns before it would use
    // one.
    if (done.removed > 0) done.rise = tools.rise(before);
    return done;
}

DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    // Cleared ahead of the early returns, so a run that deleted nothing also lets the next one
    // start.
    state.working = false;
    const std::string& name = done.leaf.name;
    if (done.changed) {
        filed.said.push_back(Message::event("Nothing was deleted from " + name + ": " + *done.changed));
        return filed;
    }
    const std::string kept = done.kept.empty() ? std::string() : folders::keptMountsWords(done.kept);
    if (done.removed == 0) {
        filed.said.push_back(
            Message::event("Nothing was deleted from " + name + ": " +
                           (kept.empty() ? std::string("the system refused or it was already gone") : kept)));
        return filed;
    }
    const std::string size = freedWords(done.leaf.freesGB(), done.rise);
    filed.said.push_back(Message::notice(
        name + " (" + size + ")", "deleted at your request: " + done.leaf.verdict.why +
                                      (done.leaf.verdict.cost ? ". " + *done.leaf.verdict.cost : std::string())));
    filed.said.push_back(
        Message::event("Deleted " + name + ": " + size + "." + (kept.empty() ? "" : " " + kept + ".")));
    // Once anything went, the finding leaves the report, and asking for the same id again gets
    // start's answer that it isn't in the latest look. The report may have been replaced or
    // emptied during the run, so the finding is matched by id and may already be absent.
    if (report && report->drill) {
        std::erase_if(report->drill->leaves, [&](const GrowthLeaf& l) { return l.id == done.id; });
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::GrowthDeletion
