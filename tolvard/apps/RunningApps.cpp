#include "apps/RunningApps.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/ProcFS.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

RunningApps::RunningApps(Seams seams) : seams_(std::move(seams)), readAt_(Date{0}) {}

RunningApps& RunningApps::shared() {
    static RunningApps* apps = new RunningApps(Seams{
        allPids,
        [](pid_t pid) -> std::optional<Process> {
            // Most processes run no app's program: that one link rules them out before anything
            // else of theirs is read, which matters where hundreds of processes come and go.
            std::string exe = executablePath(pid);
            if (exe.empty() || !DesktopApps::userAppOf(exe)) return std::nullopt;
            // Only this user's processes are apps of this desktop.
            if (procfs::readUid(pid) != procfs::ownUid()) return std::nullopt;
            auto start = processStart(pid);
            if (!start) return std::nullopt;
            return Process{pid, parentPid(pid).value_or(0), *start, exe};
        },
        DesktopApps::userAppOf,
    });
    return *apps;
}

std::vector<RunningApps::App> RunningApps::appsOf(
    const std::vector<Process>& processes,
    const std::function<std::optional<DesktopApps::App>(std::string_view)>& appOf) {
    std::map<pid_t, std::pair<const Process*, DesktopApps::App>> matched;
    for (const auto& p : processes)
        if (auto app = appOf(p.executable)) matched.emplace(p.pid, std::make_pair(&p, std::move(*app)));
    std::vector<App> out;
    for (const auto& [pid, entry] : matched) {
        const auto& [process, app] = entry;
        // A process started by another of the same app (a browser's renderers) is part of it.
        auto parent = matched.find(process->parent);
        if (parent != matched.end() && parent->second.second.id == app.id) continue;
        std::string_view exe = process->executable;
        std::string program(exe.substr(exe.rfind('/') + 1));
        out.push_back(
            App{pid, process->start, app.name, app.id, app.home.empty() ? app.program : app.home, true, program});
    }
    return out;
}

std::vector<RunningApps::App> RunningApps::all() {
    std::lock_guard guard(lock_);
    std::vector<pid_t> pids = seams_.pids();
    std::sort(pids.begin(), pids.end());
    Date now = seams_.clock();
    // A process that started or ended stands in for an app that launched or quit.
    if (cached_ && pids == pidsSeen_ && now - readAt_ < maxAgeSeconds) return *cached_;
    // Between full readings only the processes that are new are looked at.
    if (!cached_ || now - readAt_ >= maxAgeSeconds) {
        known_.clear();
        readAt_ = now;
    }
    std::map<pid_t, std::optional<Process>> known;
    std::vector<Process> processes;
    for (pid_t pid : pids) {
        auto seen = known_.find(pid);
        auto& p =
            known.emplace(pid, seen != known_.end() ? std::move(seen->second) : seams_.process(pid)).first->second;
        if (p) processes.push_back(*p);
    }
    known_ = std::move(known);
    cached_ = appsOf(processes, seams_.appOf);
    pidsSeen_ = std::move(pids);
    ++readings_;
    return *cached_;
}

std::vector<RunningApps::App> RunningApps::regular() {
    auto apps = all();
    std::erase_if(apps, [](const App& a) { return !a.regular; });
    return apps;
}

void RunningApps::forget() {
    std::lock_guard guard(lock_);
    cached_.reset();
    known_.clear();
}

}  // namespace tolvar
