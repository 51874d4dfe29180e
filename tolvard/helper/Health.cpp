// The tick's health step for the user's services: their checks and logs, urgent alerts for the
// ones that stay down, their memory and CPU, and copies of them started by other means.
#include <cmath>
#include <set>

#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/PathNames.hpp"
#include "relief/UrgentAlerts.hpp"
#include "sampling/ProcessSource.hpp"
#include "services/ServicePids.hpp"
#include "services/ServiceRunner.hpp"
#include "services/ServiceUsage.hpp"

namespace tolvar {

namespace {

// The kernel keeps 15 bytes of a program's name.
constexpr std::size_t shortNameBytes = 15;

double roundedTo(double value, double steps) { return roundAway(value * steps) / steps; }

}  // namespace

void Helper::healthStep() { step<HealthStep>().run(*this); }

void Helper::HealthStep::run(Helper& h) {
    const Config config = h.config_;
    for (auto& [id, runner] : h.runners_) {
        runner->checkHealth(config);
        (void)runner->trimLog();  // the runner tells a failure itself
    }

    std::vector<ServiceStatus> rows;
    for (const auto& service : h.config_.services)
        if (auto it = h.runners_.find(service.id); it != h.runners_.end()) rows.push_back(it->second->status);

    auto down = UrgentAlerts::servicesDown(rows, downSince, h.now());
    std::set<std::string> downIDs;
    for (const auto& row : down) {
        downIDs.insert(row.id);
        if (h.gate_.shouldSend(UrgentAlerts::alertKey(row), true, UrgentAlerts::everyMinutes, h.now()))
            h.sendUrgent(UrgentAlerts::serviceText(row));
    }
    // A service back up, switched off or down for too short a time alerts afresh next time.
    for (const auto& service : h.config_.services)
        if (!downIDs.count(service.id)) h.gate_.shouldSend("down:" + service.id, false, 0, h.now());

    h.trimLeftoverServiceLogs(logsNotTrimmed);
    h.measureServices();
    h.findOtherCopies();
}

void Helper::trimLeftoverServiceLogs(std::set<std::string>& failing) {
    const std::string folder = Paths::logs();
    std::vector<std::string> names;
    DirectoryWalker walker;
    if (!walker.list(folder, [&](int, const DirectoryWalker::Entry& entry) { names.emplace_back(entry.name); })) return;
    for (const auto& name : names) {
        if (!startsWith(name, "service-") || !endsWith(name, ".log")) continue;
        std::string id = name.size() >= 12 ? name.substr(8, name.size() - 12) : "";
        if (runners_.count(id)) continue;  // its runner rotates it
        const std::string path = joinPath(folder, name);
        Outcome trimmed = ServicePids::trimLog(path, ServicePids::logCap);
        if (trimmed)
            failing.erase(path);
        else if (failing.insert(path).second)
            logEvent(Event::Level::warning, "Couldn't keep the log " + name + " within its size: " + trimmed.why());
    }
}

void Helper::measureServices() {
    std::map<std::string, std::int32_t> roots;
    for (const auto& [id, runner] : runners_)
        if (runner->status.pid) roots[runner->service().id] = *runner->status.pid;
    auto usage =
        ServiceUsage::measure(roots, scanner_.lastPass(), [this](std::int32_t pid) { return scanner_.parent(pid); });
    for (auto& [id, runner] : runners_) {
        auto it = usage.find(runner->service().id);
        if (it == usage.end()) {
            runner->status.memoryGB.reset();
            runner->status.cpuPercent.reset();
            continue;
        }
        runner->status.memoryGB = roundedTo(it->second.gb, 100);
        runner->status.cpuPercent = roundAway(it->second.cpuPercent);
    }
}

void Helper::findOtherCopies() {
    // One walk over the last pass serves every service: the services grouped by the short name of
    // their program, and each process of such a name has its argument list taken once for all of
    // them (the scanner reads it again only for a process that ran since).
    std::map<std::string, std::vector<ServiceRunner*>> byName;
    std::map<ServiceRunner*, std::vector<std::int32_t>> kept;
    for (auto& [id, runner] : runners_) {
        std::string program = runner->service().programName();
        if (program.empty()) continue;  // keeps its list as it was
        byName[program.substr(0, shortNameBytes)].push_back(runner.get());
        kept[runner.get()];
    }
    if (byName.empty()) return;
    for (const auto& row : scanner_.lastPass()) {
        auto named = byName.find(scanner_.shortName(row.pid));
        if (named == byName.end()) continue;
        std::optional<std::vector<std::string>> arguments;
        for (ServiceRunner* runner : named->second) {
            const std::optional<std::int32_t> own = runner->status.pid;
            if (own && row.pid == *own) continue;
            if (!arguments) arguments = scanner_.commandLine(row.pid);
            if (!runner->service().isRunningCopy(*arguments)) continue;
            // Read now, not from the pass: a copy whose parent ended since then has a new one.
            std::optional<std::int32_t> parent = scanner_.source()->parentPid(row.pid);
            if (parent && *parent <= 1) parent.reset();
            if (parent == own) continue;  // a child of the service itself
            kept[runner].push_back(row.pid);
        }
    }
    for (auto& [runner, pids] : kept) runner->status.otherPids = std::move(pids);
}

}  // namespace tolvar
