// The tick's health step for the user's services: their checks and logs, urgent alerts for the
// ones that stay down, their memory and CPU, and copies of them started by other means.
#include <cmath>
#include <set>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/PathNames.hpp"
#include "relief/UrgentAlerts.hpp"
#include "services/ServicePids.hpp"
#include "services/ServiceProcesses.hpp"
#include "services/ServiceRunner.hpp"
#include "services/ServiceUsage.hpp"

namespace tolvar {

namespace {

// The kernel keeps 15 bytes of a program's name.
constexpr std::size_t shortNameBytes = 15;

double roundedTo(double value, double steps) { return std::round(value * steps) / steps; }

}  // namespace

void Helper::healthStep() {
    const Config config = config_;
    for (auto& [id, runner] : runners_) {
        runner->checkHealth(config);
        runner->trimLog();
    }

    std::vector<ServiceStatus> rows;
    for (const auto& service : config_.services)
        if (auto it = runners_.find(service.id); it != runners_.end()) rows.push_back(it->second->status);

    auto down = UrgentAlerts::servicesDown(rows, downSince_, now());
    std::set<std::string> downIDs;
    for (const auto& row : down) {
        downIDs.insert(row.id);
        if (gate_.shouldSend(UrgentAlerts::alertKey(row), true, UrgentAlerts::everyMinutes, now()))
            sendUrgent(UrgentAlerts::serviceText(row));
    }
    // A service back up, switched off or down for too short a time alerts afresh next time.
    for (const auto& service : config_.services)
        if (!downIDs.count(service.id)) gate_.shouldSend("down:" + service.id, false, 0, now());

    trimLeftoverServiceLogs();
    measureServices();
    findOtherCopies();
}

void Helper::trimLeftoverServiceLogs() {
    const std::string folder = Paths::logs();
    std::vector<std::string> names;
    DirectoryWalker walker;
    if (!walker.list(folder, [&](int, const DirectoryWalker::Entry& entry) { names.emplace_back(entry.name); }))
        return;
    for (const auto& name : names) {
        if (!startsWith(name, "service-") || !endsWith(name, ".log")) continue;
        std::string id = name.size() >= 12 ? name.substr(8, name.size() - 12) : "";
        if (runners_.count(id)) continue;  // its runner rotates it
        ServicePids::trimLog(joinPath(folder, name), ServicePids::logCap);
    }
}

void Helper::measureServices() {
    std::map<std::string, std::int32_t> roots;
    for (const auto& [id, runner] : runners_)
        if (runner->status.pid) roots[runner->service().id] = *runner->status.pid;
    auto usage = ServiceUsage::measure(roots, scanner_.lastPass(),
                                       [this](std::int32_t pid) { return scanner_.parent(pid); });
    for (auto& [id, runner] : runners_) {
        auto it = usage.find(runner->service().id);
        if (it == usage.end()) {
            runner->status.memoryGB.reset();
            runner->status.cpuPercent.reset();
            continue;
        }
        runner->status.memoryGB = roundedTo(it->second.gb, 100);
        runner->status.cpuPercent = std::round(it->second.cpuPercent);
    }
}

void Helper::findOtherCopies() {
    if (!serviceProcesses_) return;
    for (auto& [id, runner] : runners_) {
        const Service& service = runner->service();
        std::string program = service.programName();
        if (program.empty()) continue;
        const std::string shortName = program.substr(0, shortNameBytes);
        auto candidates = scanner_.pids([&](const std::string& name) { return name == shortName; });
        const std::optional<std::int32_t> own = runner->status.pid;
        std::vector<std::int32_t> kept;
        for (pid_t pid : candidates) {
            if (own && pid == *own) continue;
            std::optional<std::int32_t> parent = serviceProcesses_->parentPid(pid);
            if (parent && *parent <= 1) parent.reset();
            if (parent == own) continue;  // a child of the service itself
            if (!service.isRunningCopy(serviceProcesses_->commandLine(pid))) continue;
            kept.push_back(pid);
        }
        runner->status.otherPids = kept;
    }
}

}  // namespace tolvar
