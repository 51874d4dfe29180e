/*
 * Keeps a JSON list of started processes, sorts out which of them may run on, and ends the others.
 * leftovers drops entries whose pid is gone or reused, split parts entries into those to keep and
 * those to stop, and stop ends whatever it is given. orphans builds the same kind of entry from
 * the process table, so its result can go to stop too. A process is named by pid and start
 * together, because the system may hand a pid out again.
 */
#include "services/ServicePids.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "sampling/ProcessSource.hpp"
#include "services/ServiceMachine.hpp"
#include "services/ServiceProcesses.hpp"

namespace tolvar {

void to_json(json& j, const ServicePid& p) { writeFields(j, p); }
void from_json(const json& j, ServicePid& p) { readFields(j, p); }

namespace ServicePids {

std::string file() { return joinPath(Paths::home(), "services.pids.json"); }

std::vector<ServicePid> load(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return {};
    return decode<std::vector<ServicePid>>(*bytes).value_or(std::vector<ServicePid>{});
}

void save(const std::vector<ServicePid>& entries, const std::string& path) {
    auto bytes = encode(entries);
    // If encoding fails, nothing is written and the old file stays; the caller isn't told.
    if (bytes)
        (void)writeStore(path, *bytes,
                         [](std::string_view b) { return decode<std::vector<ServicePid>>(b).has_value(); });
}

std::vector<ServicePid> leftovers(const std::vector<ServicePid>& entries,
                                  const std::function<std::optional<std::uint64_t>(std::int32_t)>& startOf) {
    std::vector<ServicePid> live;
    // An empty optional never equals a number, so a process without a readable start is dropped.
    // So is an entry with pid 500 and start 1000 when pid 500 now has start 2000. To kill, 0 and
    // negative pids mean groups, and 1 is init.
    for (const auto& e : entries)
        if (e.pid > 1 && startOf(e.pid) == e.started) live.push_back(e);
    return live;
}

Split split(const std::vector<ServicePid>& entries, const std::vector<Service>& services) {
    Split result;
    for (const auto& e : entries) {
        auto service = std::find_if(services.begin(), services.end(), [&](const Service& s) { return s.id == e.id; });
        // The first match in list order wins: of two entries for one service with the right
        // fingerprint, the second goes to stop. An entry without a fingerprint goes there too,
        // since nothing shows how it was launched.
        bool keptAlready =
            std::any_of(result.keep.begin(), result.keep.end(), [&](const ServicePid& k) { return k.id == e.id; });
        bool keep = service != services.end() && service->enabled && e.fingerprint &&
                    *e.fingerprint == service->fingerprint() && !keptAlready;
        (keep ? result.keep : result.stop).push_back(e);
    }
    return result;
}

std::vector<ServicePid> orphans(const std::vector<Service>& services, const ServiceMachine& machine) {
    std::vector<ServicePid> found;
    ProcessSource& table = *machine.table;
    for (const auto& s : services) {
        if (!s.enabled || s.programName().empty()) continue;
        const std::string wanted = ServiceProcesses::shortNameOf(s.programName());
        for (pid_t pid : table.pids()) {
            if (table.shortName(pid) != wanted || table.parentPid(pid)) continue;
            // Another user's program is theirs, whatever its command line.
            if (!s.isSameCommand(table.commandLine(pid)) || !machine.isUsers(pid)) continue;
            // With no fingerprint, split would never keep such an entry.
            if (auto start = machine.startOf(pid)) found.push_back(ServicePid{s.id, s.name, pid, *start, std::nullopt});
        }
    }
    return found;
}

void stop(const std::vector<ServicePid>& entries, double grace, const ServiceMachine& machine) {
    if (entries.empty()) return;
    std::vector<ProcessRef> all;
    for (const auto& e : entries) {
        // The tree is listed before this entry gets any signal.
        std::vector<ProcessRef> tree{{e.pid, e.started}};
        // Once a parent dies its children get another parent and can't be found from its pid any
        // more.
        for (std::int32_t pid : machine.descendants(e.pid))
            if (auto start = machine.startOf(pid)) tree.push_back({pid, *start});
        for (const auto& p : tree) (void)machine.signal(p, SIGTERM);
        all.insert(all.end(), tree.begin(), tree.end());
    }
    using Clock = std::chrono::steady_clock;
    // One deadline serves all processes: with 10 s of grace, a first one that takes 7 s leaves 3 s
    // for the rest together.
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(grace));
    for (const auto& p : all) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) break;
        machine.launcher->waitEnded(p.pid, left);
    }
    for (const auto& p : all)
        if (machine.alive(p.pid)) (void)machine.signal(p, SIGKILL);
}

void stopAll(const std::vector<Service>& services, const std::string& path, const ServiceMachine& machine) {
    stop(leftovers(load(path), [&](std::int32_t pid) { return machine.startOf(pid); }), 10, machine);
    std::vector<std::string> containers;
    for (const auto& s : services)
        if (!s.container.empty()) containers.push_back(s.container);
    stopContainers(containers, *machine.launcher);
}

void stopContainers(const std::vector<std::string>& names, ServiceProcesses& processes) {
    if (names.empty()) return;
    // The login shell finds the container tool where the user's own terminal would; the names
    // reach it as arguments of their own, never as part of the shell's text.
    std::string shell = processes.loginShell();
    const std::string base = lastComponent(shell);
    // Other shells may not know "$@"; fish, for one, does not.
    if (base != "sh" && base != "bash" && base != "zsh" && base != "dash" && base != "ksh" && base != "mksh")
        shell = "/bin/sh";
    ProcessRunner::Request request;
    request.program = shell;
    // After -c and its text, the next argument becomes $0. "tolvar" fills that place, so "$@"
    // starts at the first container name and loses none.
    request.arguments = {"-l", "-c", "exec docker stop -t 20 \"$@\"", "tolvar"};
    request.arguments.insert(request.arguments.end(), names.begin(), names.end());
    request.timeout = containerStopLimit;
    (void)ProcessRunner::run(request);
}

Outcome trimLog(const std::string& path, long long maxBytes) {
    auto facts = fileInfo(path, false);
    if (!facts || facts->kind != FileInfo::Kind::regular || facts->size <= maxBytes) return Outcome::success();
    const std::string older = path + ".1";
    // The older generation goes first: it is replaced anyway, and the copy may need its room.
    if (Outcome removed = removeFile(older); !removed) return removed;
    // A log that could not be copied aside is left whole: nothing of it is lost.
    if (Outcome copied = copyFile(path, older, 0600); !copied) return copied;
    // Emptied rather than renamed: a service with the log open would go on writing into a renamed
    // file.
    return emptyFile(path);
}

}  // namespace ServicePids
}  // namespace tolvar
