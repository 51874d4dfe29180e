/*
 * Derives the helper's file locations from one home folder, worked out from the environment on the
 * first request and then kept behind a lock. Locations inside it are joined on at each call, so
 * asking for one creates nothing; the two maintenance functions at the end are what create folders
 * and remove leftover files. Later changes to the environment do not move the home, though
 * applicationSupport reads its variable afresh.
 */
#include "foundation/Paths.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/UserHome.hpp"

namespace tolvar::Paths {

namespace {
std::mutex homeLock;
std::optional<std::string> homeValue;
}  // namespace

std::string userHome() { return tolvar::userHome(); }

std::string tilde(const std::string& path) {
    std::string home = userHome();
    // The added slash keeps siblings apart: with home "/home/me", "/home/me/x" becomes "~/x" while
    // "/home/menu" stays whole. A home of "/" is left out, or the root folder itself would read
    // "~".
    if (!home.empty() && home != "/" && (path == home || startsWith(path, home + "/")))
        return std::string("~").append(path, home.size());  // (an append: GCC 12 warns wrongly on "~" + text)
    return path;
}

std::string homeFor(const char* tolvarHome, std::string_view home, const char* xdgConfigHome) {
    if (tolvarHome) return tolvarHome;
    // A relative XDG_CONFIG_HOME is ignored: "conf" gives the same result as an unset one.
    std::string support =
        (xdgConfigHome && xdgConfigHome[0] == '/') ? std::string(xdgConfigHome) : joinPath(home, ".config");
    return joinPath(support, "Tolvar");
}

std::string applicationSupport() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    return joinPath(userHome(), ".config");
}

const std::string& home() {
    std::lock_guard lock(homeLock);
    // Runs with `homeLock` held; the mutex is not recursive, so nothing called here may ask for
    // home().
    if (!homeValue) homeValue = homeFor(std::getenv("TOLVAR_HOME"), userHome(), std::getenv("XDG_CONFIG_HOME"));
    return *homeValue;
}

void overrideHomeForTesting(const std::string& folder) {
    std::lock_guard lock(homeLock);
    homeValue = folder;
}

// An empty TOLVAR_HOME counts as set: locations are then relative to the working folder.
static std::string in(std::string_view name) { return home().empty() ? std::string(name) : joinPath(home(), name); }

std::string config() { return in("config.json"); }
std::string status() { return in("status.json"); }
std::string watching() { return in("watching"); }
std::string pausedUntil() { return in("paused-until"); }
std::string tidySoon() { return in("tidy-soon.json"); }
std::string activeDays() { return in("active-days.json"); }
std::string notices() { return in("STOPPED-BY-TOLVAR.md"); }
std::string commands() { return in("commands"); }
std::string logs() { return in("logs"); }
std::string events() { return joinPath(logs(), "events.log"); }
std::string metrics() { return joinPath(logs(), "metrics.jsonl"); }
std::string serviceLog(std::string_view name) { return joinPath(logs(), "service-" + std::string(name) + ".log"); }
std::string worktreeRemovals() { return in("worktree-removals"); }
std::string rules() { return in("rules"); }
// Built from the folder passed in, so it works without fixing the process's own home.
std::string connections(std::string_view owner, const std::string& homeFolder) {
    std::string logsFolder = homeFolder.empty() ? std::string("logs") : joinPath(homeFolder, "logs");
    return joinPath(logsFolder, "connections-" + std::string(owner) + ".json");
}

void ensure() {
    // (An empty TOLVAR_HOME means the working folder, which exists.) A "commands" folder that is
    // not private is left as it is: the spool refuses it, and the helper says so.
    if (!home().empty()) (void)makeFolders(home(), 0700);
    for (const std::string& folder : {logs(), commands()}) (void)makeFolders(folder, 0700);
}

int clearInterruptedWrites(std::optional<FileTime> before) {
    int removed = 0;
    // An empty home is written "." here so that the working folder is named; the subfolder names
    // are already relative in that case.
    for (const std::string& folder :
         {home().empty() ? std::string(".") : home(), logs(), commands(), worktreeRemovals(), rules()})
        removed += removeFilesWithPrefix(folder, atomicTempPrefix, before);
    return removed;
}

}  // namespace tolvar::Paths
