#include "disk/GrowthDeletion.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "disk/FolderSize.hpp"
#include "drill/ChangeTable.hpp"
#include "drill/GrowthDrill.hpp"
#include "drill/GrowthVerdict.hpp"
#include "foundation/Paths.hpp"
#include "platform/PathNames.hpp"

namespace tolvar::GrowthDeletion {

Facts Facts::live(std::vector<DrillRequest::App> running, Date now) {
    // Resolved like the watched roots, so the guards compare paths of one form.
    const std::string given = Paths::userHome();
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
    GrowthLeaf leaf = *found;
    leaf.appRunning = leaf.app ? GrowthDrill::isRunning(*leaf.app, leaf.path, facts.running) : false;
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
    if (leaf.canDelete() && allowed) {
        state.working = true;
        started.go = Go{id, std::move(leaf), paths, facts.home, facts.roots};
        return started;
    }
    started.said.push_back(Message::event("Left " + leaf.name + " in place: " +
                                          (leaf.appRunning ? leaf.app.value_or("its app") + " is running"
                                                           : "it's no longer something Tolvar offers to delete")));
    return started;
}

std::optional<std::string> stillDeletable(const std::string& path, const std::string& home,
                                          const std::vector<std::string>& roots) {
    const std::string name = lastComponent(path);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto folder = folders::realPath(parentFolder(path));
    if (!folder) return std::nullopt;
    const std::string resolved = joinPath(*folder, name);
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
    if (!GrowthDrill::mayDelete(resolved, home, roots)) return std::nullopt;
    return resolved;
}

Done run(const Go& go, const DiskJobs::Tools& tools) {
    Done done{go.id, go.leaf, 0, std::nullopt};
    const auto before = tools.freeBefore();
    for (const auto& path : go.paths) {
        const auto resolved = stillDeletable(path, go.home, go.roots);
        if (resolved && tools.remove(*resolved).ok()) ++done.removed;
    }
    if (done.removed > 0) done.rise = tools.rise(before);
    return done;
}

DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    state.working = false;
    const std::string& name = done.leaf.name;
    if (done.removed == 0) {
        filed.said.push_back(
            Message::event("Nothing was deleted from " + name + ": the system refused or it was already gone"));
        return filed;
    }
    const std::string size = freedWords(done.leaf.freesGB(), done.rise);
    filed.said.push_back(Message::notice(
        name + " (" + size + ")", "deleted at your request: " + done.leaf.verdict.why +
                                      (done.leaf.verdict.cost ? ". " + *done.leaf.verdict.cost : std::string())));
    filed.said.push_back(Message::event("Deleted " + name + ": " + size + "."));
    if (report && report->drill) {
        std::erase_if(report->drill->leaves, [&](const GrowthLeaf& l) { return l.id == done.id; });
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::GrowthDeletion
