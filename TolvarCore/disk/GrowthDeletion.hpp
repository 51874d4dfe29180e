#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"
#include "drill/DrillRequest.hpp"
#include "drill/GrowthLeaf.hpp"
#include "platform/ItemCheck.hpp"

// Deleting a folder the growth drill found, asked by the user by the finding's id. The finding is
// judged again before anything starts, and right before anything goes every path must still be
// the item the drill saw (reached without a link, same kind, device and inode, nothing in a folder
// newer than the look) and lie on the file system of its watched root, with no mount point on the
// way: otherwise nothing goes and the answer says why.
namespace tolvar::GrowthDeletion {

// What the starter looks at besides the report.
struct Facts {
    std::string home;                        // the user's home folder, resolved
    std::vector<std::string> roots;          // watchedRoots()
    std::vector<DrillRequest::App> running;  // the running apps
    Date now;
    // Whether the path lies in a git project (GrowthDrill::insideGitRepo with the home folder).
    std::function<bool(const std::string& path)> inProject;

    // The live home, roots and git check; the caller gives the running apps and now.
    static Facts live(std::vector<DrillRequest::App> running, Date now);
};

// The deletion to run.
struct Go {
    std::string id;
    GrowthLeaf leaf;                 // judged again
    std::vector<std::string> paths;  // every one allowed
    std::string home;
    std::vector<std::string> roots;
};

struct Started {
    std::optional<Go> go;     // set together with `working`
    DiskJobs::Messages said;  // the refusal, when there is one
};

// Brain queue.
Started start(DiskJobs::State& state, const std::optional<DiskReport>& report, const std::string& id,
              const Facts& facts);

struct Done {
    std::string id;
    GrowthLeaf leaf;
    int removed = 0;
    std::optional<double> rise;
    std::optional<std::string> changed{};  // why nothing went: a path is no longer what was seen
    std::vector<std::string> kept{};       // mount points met, kept with everything under them
};

// Disk queue: checks every path against what the drill saw, then removes them in order; when one
// changed, none is removed.
Done run(const Go& go, const DiskJobs::Tools& tools);

// Why the path may no longer be deleted as the drill saw it; none when it may.
std::optional<std::string> changedSince(const std::string& path, const GrowthLeaf& leaf, const std::string& home,
                                        const std::vector<std::string>& roots);

// What the drill saw at the path, and when its look began; none without a readable record.
std::optional<std::pair<items::Identity, Date>> judgedAs(const std::string& path, const GrowthLeaf& leaf);

// Brain queue.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report);

}  // namespace tolvar::GrowthDeletion
