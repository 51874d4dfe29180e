#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/AppCheckpoints.hpp"
#include "disk/DiskJobs.hpp"
#include "disk/DiskReport.hpp"
#include "drill/DiskRules.hpp"

// Clearing an app's checkpoint folder of AI edits, by the folder's id: asked by the user, or on
// its own after a round. It does not wait for other tidy jobs; the disk queue runs it in turn.
namespace tolvar::CheckpointClearing {

// What clearing one folder did.
struct Cleared {
    std::optional<double> gb;       // none when nothing went
    std::string why;                // why nothing went
    std::vector<std::string> kept;  // mount points inside, kept with everything under them
};

struct Done {
    std::string id;
    bool byUser = false;
    std::optional<AppCheckpoints::Found> found;  // none: the rules no longer name such a folder
    std::optional<double> gb;                    // cleared; none when nothing went
    std::optional<double> rise;
    std::string why{};                // why nothing was cleared
    std::vector<std::string> kept{};  // mount points kept inside the folder
};

struct Tools {
    DiskJobs::Tools disk;
    // The checkpoint folders of the rules in force, measured, with whether their apps run.
    std::function<std::vector<AppCheckpoints::Found>(const std::vector<DrillRequest::App>& running)> look;
    // Clears one folder's contents.
    std::function<Cleared(const AppCheckpoints::Found&, const std::vector<DrillRequest::App>& running)> clear;

    // The rules from DiskRules::current, AppCheckpoints::look and clear under the user's home.
    static Tools live();
};

// The checkpoint rules of the rules in force: the user's own, then the pack's.
std::vector<AppCheckpoints::Rule> rulesOf(const std::vector<DiskRule>& rules);

// Disk queue; `running` are the apps taken on the brain queue when the job was asked for.
Done run(const std::string& id, bool byUser, const std::vector<DrillRequest::App>& running, const Tools& tools);

// Brain queue: words the result, forgets the folder's advice once it was cleared, and drops the
// folder from the report.
DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report);

}  // namespace tolvar::CheckpointClearing
