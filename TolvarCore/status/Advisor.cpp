/*
 * Turns the helper's readings into advice: notes that explain a busy process, the wording of sizes
 * and durations, and the list of suggestion cards for a resource. suggestions picks the advice
 * functions that fit the resource. For the disk it joins the cards of four of them and passes them
 * through regrouped, which orders them by safety. A card's button text comes from actionLabel,
 * which depends only on the card's action.
 */
#include "status/Advisor.hpp"

#include <algorithm>
#include <map>

#include "foundation/Config.hpp"
#include "foundation/DesktopNames.hpp"
#include "foundation/Text.hpp"
#include "status/Status.hpp"

namespace tolvar {

// None means the card has no button. Kinds that do the same sort of thing share a word, so the
// label alone does not tell which action will run.
std::optional<std::string> Suggestion::actionLabel() const {
    using K = Action::Kind;
    // There is no default case, so a compiler with enum warnings on can point out a kind added
    // without a label.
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
            // get_if gives null when the payload holds another type; the label is then "Move to
            // Trash", as for each installer action other than eject.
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

constexpr const char* updatesNote = "The system checking for, downloading or installing updates.";
constexpr const char* indexingNote =
    "The desktop's search indexing files. It finishes on its own, usually after big "
    "installs or builds.";

// Names of well-known processes and what they do, the Linux ones beside the macOS ones. The kernel
// keeps only 15 bytes of a name, so a longer one is listed cut too.
const std::map<std::string, std::string>& processNotes() {
    // Built once, on the first call, and handed out by reference, so the iterators that note takes
    // from separate calls belong to the same map.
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
        {"Tolvar", "Tolvar's helper."},
        {"tolvard", "Tolvar's helper."},
        {"tolvar", "Tolvar's helper."},
        {"tracker-miner-fs-3", indexingNote},
        {"tracker-miner-f", indexingNote},
        {"localsearch", indexingNote},
        {"localsearch-3", indexingNote},
        {"baloo_file", indexingNote},
        {"baloo_file_extractor", indexingNote},
        {"baloo_file_extr", indexingNote},
        {"apt", updatesNote},
        {"apt-get", updatesNote},
        {"dpkg", updatesNote},
        {"unattended-upgr", updatesNote},
        {"unattended-upgrades", updatesNote},
        {"packagekitd", updatesNote},
        {"snapd", updatesNote},
        {"flatpak", updatesNote},
        {"fwupd", updatesNote},
    };
    return notes;
}

// The Linux desktop's own programs: what each kind does. Never offered to quit.
std::string desktopNote(std::string_view name) {
    auto among = [&](std::initializer_list<std::string_view> names) {
        for (auto n : names)
            if (lowercased(name) == n) return true;
        return false;
    };
    if (among({"xorg", "xwayland"}))
        return "Draws everything on screen. Busy with many windows, animations or a big external display; closing "
               "animated windows helps.";
    if (among({"pipewire", "wireplumber", "pulseaudio"}))
        return "The system's sound. Busy while sound or video plays; it finishes on its own.";
    if (among({"nautilus", "dolphin", "thunar", "nemo", "pcmanfm", "caja"}))
        return "The file manager. Busy while it copies files or makes thumbnails of a big folder; it finishes on its "
               "own.";
    // The general note for a name in none of the lists; note calls this function only after
    // isDesktopProcess has accepted the name.
    return "Part of the desktop: it draws the panels and windows. Busy with many windows or animations; closing "
           "animated windows helps.";
}

// Kernel threads, named with a number or a task after their kind ("kswapd0", "kworker/u16:3-events").
std::optional<std::string> kernelThreadNote(const std::string& name) {
    // True for the kind followed by digits alone: "kswapd0" matches, while "kswapd" fails the size
    // check and "kswapd0x" fails on its last character.
    auto numbered = [&](std::string_view kind) {
        return name.size() > kind.size() && startsWith(name, kind) &&
               std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kind.size()), name.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (numbered("kswapd"))
        return "The system itself, freeing memory: busy when memory runs short. It calms down once programs let go "
               "of memory.";
    if (numbered("kcompactd"))
        return "The system itself, making room for large blocks of memory. It finishes on its own.";
    // Here the part after the slash is free text, such as "u16:3-events", so the prefix is enough.
    if (startsWith(name, "kworker/") || startsWith(name, "ksoftirqd/"))
        return "The system itself, doing work for drivers and the disk. It finishes on its own.";
    return std::nullopt;
}

}  // namespace

// Goes from the most exact match to the loosest: the full name, then kernel threads, then the
// first word, then the desktop's programs. A table entry therefore wins over the general desktop
// note, and a name that matches nothing gives none.
std::optional<std::string> note(const Program& program) {
    const std::string& name = program.name;
    if (auto it = processNotes().find(name); it != processNotes().end()) return it->second;
    if (auto kernel = kernelThreadNote(name)) return kernel;
    const auto space = name.find(' ');
    const std::string first = space == std::string::npos ? name : name.substr(0, space);
    // Without a blank the first word is the full name, which was already looked up. With one, a
    // name such as "snapd worker" still finds the note for "snapd".
    if (space != std::string::npos)
        if (auto it = processNotes().find(first); it != processNotes().end()) return it->second;
    if (isDesktopProcess(first)) return desktopNote(first);
    return std::nullopt;
}

std::string freesText(double takes, double frees, bool measured) {
    // An unmeasured size is only an estimate, so frees is ignored and the wording is "About".
    if (!measured) return format("About %.1f GB", takes);
    // Sharing is mentioned only when it matters both in proportion and in size. Of 10 GB with 6
    // freed, 6 is below 9 and 4 GB stay, so both figures are shown. Of 1 GB with 0.7 freed, only
    // 0.3 GB stay, which is under 0.5, so the short text is used.
    if (frees < 0.9 * takes && takes - frees >= 0.5)
        return format("At least %.1f GB (of %.1f GB; the rest is shared with other copies, so it stays)", frees, takes);
    return format("At least %.1f GB", frees);
}

std::string durationWords(double seconds) {
    // Minutes are cut, not rounded: 3599 seconds gives "59 min" and 45 seconds "0 min". From 3600
    // on the text is in hours, so 5400 gives "1.5 h".
    if (seconds < 3600) return format("%d min", static_cast<long long>(seconds / 60));
    return format("%.1f h", seconds / 3600);
}

std::vector<Suggestion> suggestions(Resource resource, const Status& status, const Config& config,
                                    const std::vector<DiskSpot>& disk, const std::vector<BuildFolder>& builds,
                                    const DiskExtras& extras, Date now) {
    // Processor and heat share one advice function, as do memory and swap, and the last argument
    // tells it which of the two was asked for. The disk spots, builds, extras and now are used for
    // the disk alone.
    switch (resource) {
        case Resource::cpu: return cpuAdvice(status, config, false);
        case Resource::heat: return cpuAdvice(status, config, true);
        case Resource::memory: return memoryAdvice(status, config, false);
        case Resource::swap: return memoryAdvice(status, config, true);
        case Resource::disk: break;
    }
    // The order of joining matters: regrouped keeps it among cards of equal safety, so worktree
    // cards come before installer, update and general disk cards there.
    std::vector<Suggestion> joined = worktreeAdvice(status.disk, now);
    for (auto& card : installerAdvice(status.installers)) joined.push_back(std::move(card));
    for (auto& card : updateAdvice(status)) joined.push_back(std::move(card));
    for (auto& card : diskAdvice(status, config, disk, builds, extras.simulators, extras.deviceSupport, now))
        joined.push_back(std::move(card));
    return regrouped(joined);
}

// Makes one pass over the cards for each safety level, in the order of safetyAllCases, and so
// keeps the given order within a level. With levels 1 and 2 in that order, cards marked none, 2,
// 1, 2 come out as 1, 2, 2, none. A level absent from safetyAllCases would lose its cards, so a
// new one must be added there.
std::vector<Suggestion> regrouped(const std::vector<Suggestion>& cards) {
    std::vector<Suggestion> grouped;
    for (Suggestion::Safety safety : safetyAllCases)
        for (const Suggestion& card : cards)
            if (card.safety == safety) grouped.push_back(card);
    // An empty safety equals none of the levels above, so without this pass those cards would be
    // dropped; they go last.
    for (const Suggestion& card : cards)
        if (!card.safety) grouped.push_back(card);
    return grouped;
}

}  // namespace Advisor
}  // namespace tolvar
