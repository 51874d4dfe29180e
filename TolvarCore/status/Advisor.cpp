#include "status/Advisor.hpp"

#include <map>

#include "foundation/Config.hpp"
#include "foundation/Text.hpp"
#include "status/Status.hpp"

namespace tolvar {

std::optional<std::string> Suggestion::actionLabel() const {
    using K = Action::Kind;
    switch (action.kind) {
        case K::quit: return "Quit";
        case K::slowDown: return Advisor::slowDownLabel;
        case K::shutDown: return "Shut down";
        case K::reveal: return "Show in the file manager";
        case K::clearBuilds:
        case K::clean:
        case K::clearWorktrees: return "Clear";
        case K::deleteSimulator:
        case K::deleteDeviceSupport:
        case K::deleteGrowth: return "Delete";
        case K::clearCheckpoints: return "Clear…";
        case K::open: return "Open Software Update";
        case K::installers: {
            const auto* what = std::get_if<InstallerAction>(&action.payload);
            return what && *what == InstallerAction::eject ? "Eject" : "Move to Trash";
        }
        case K::removeWorktrees: return "Remove";
        case K::none: return std::nullopt;
    }
    return std::nullopt;
}

namespace Advisor {

namespace {

// Names of well-known processes and what they do; the last two are Tolvar's own.
const std::map<std::string, std::string>& processNotes() {
    static const std::map<std::string, std::string> notes{
        {"kernel_task",
         "The system itself. When the computer is hot it takes CPU on purpose, to keep the processors from "
         "overheating. It stops once the computer cools."},
        {"WindowServer",
         "Draws everything on screen. Busy with many windows, animations or a big external display; closing animated "
         "windows helps."},
        {"mds_stores", "Spotlight indexing. It finishes on its own, usually after big installs or builds."},
        {"mdworker_shared", "Spotlight indexing. It finishes on its own."},
        {"backupd", "Time Machine backing up. It finishes on its own."},
        {"softwareupdated", "The system checking for or downloading updates."},
        {"launchd", "The system starting programs."},
        {"Tolvar", "This dashboard. It uses CPU only while its window is open and visible."},
        {"tolvard", "Tolvar's helper."},
    };
    return notes;
}

}  // namespace

std::optional<std::string> note(const Program& program) {
    const std::string& name = program.name;
    if (auto it = processNotes().find(name); it != processNotes().end()) return it->second;
    auto space = name.find(' ');
    if (space == std::string::npos) return std::nullopt;
    if (auto it = processNotes().find(name.substr(0, space)); it != processNotes().end()) return it->second;
    return std::nullopt;
}

std::string freesText(double takes, double frees, bool measured) {
    if (!measured) return format("About %.1f GB", takes);
    if (frees < 0.9 * takes && takes - frees >= 0.5)
        return format("At least %.1f GB (of %.1f GB; the rest is shared with other copies, so it stays)", frees, takes);
    return format("At least %.1f GB", frees);
}

std::string durationWords(double seconds) {
    if (seconds < 3600) return format("%d min", static_cast<long long>(seconds / 60));
    return format("%.1f h", seconds / 3600);
}

std::vector<Suggestion> suggestions(Resource resource, const Status& status, const Config& config,
                                    const std::vector<DiskSpot>& disk, const std::vector<BuildFolder>& builds,
                                    const DiskExtras& extras, Date now) {
    switch (resource) {
        case Resource::cpu: return cpuAdvice(status, config, false);
        case Resource::heat: return cpuAdvice(status, config, true);
        case Resource::memory: return memoryAdvice(status, config, false);
        case Resource::swap: return memoryAdvice(status, config, true);
        case Resource::disk: break;
    }
    std::vector<Suggestion> joined = worktreeAdvice(status.disk, now);
    for (auto& card : installerAdvice(status.installers)) joined.push_back(std::move(card));
    for (auto& card : updateAdvice(status)) joined.push_back(std::move(card));
    for (auto& card : diskAdvice(status, config, disk, builds, extras.simulators, extras.deviceSupport, now))
        joined.push_back(std::move(card));
    return regrouped(joined);
}

std::vector<Suggestion> regrouped(const std::vector<Suggestion>& cards) {
    std::vector<Suggestion> grouped;
    for (Suggestion::Safety safety : safetyAllCases)
        for (const Suggestion& card : cards)
            if (card.safety == safety) grouped.push_back(card);
    for (const Suggestion& card : cards)
        if (!card.safety) grouped.push_back(card);
    return grouped;
}

}  // namespace Advisor
}  // namespace tolvar
