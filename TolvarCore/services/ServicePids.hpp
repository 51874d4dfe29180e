#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Service.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

class ServiceProcesses;
struct ServiceMachine;

// One remembered service process: the service's id and name (for messages), the process's pid
// and start, and how the service was launched then.
struct ServicePid {
    std::string id;
    std::string name;
    std::int32_t pid = 0;
    std::uint64_t started = 0;  // whole seconds since 1970; with `pid` it names the process
    std::optional<std::string> fingerprint;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("name", s.name);
        f("pid", s.pid);
        f("started", s.started);
        f("fingerprint", s.fingerprint);
    }

    bool operator==(const ServicePid&) const = default;
};

// "id", "name", "pid" and "started" required; "fingerprint" optional (left out when absent).
void to_json(nlohmann::json& j, const ServicePid& p);
void from_json(const nlohmann::json& j, ServicePid& p);

// The pid file "services.pids.json": which processes the helper started for the services, so
// that the next helper adopts what may run on and stops the rest, and no service runs twice.
namespace ServicePids {

// "services.pids.json" in the home folder.
std::string file();

// The entries; empty when the file is missing, unreadable or holds a single bad entry.
std::vector<ServicePid> load(const std::string& path);
// Written compactly and atomically (0600); a failure leaves the old file.
void save(const std::vector<ServicePid>& entries, const std::string& path);

// The entries whose process is still the same one: pid above 1 and the same start.
std::vector<ServicePid> leftovers(const std::vector<ServicePid>& entries,
                                  const std::function<std::optional<std::uint64_t>(std::int32_t)>& startOf);

struct Split {
    std::vector<ServicePid> keep;
    std::vector<ServicePid> stop;
    bool operator==(const Split&) const = default;
};
// Kept: an entry of a configured, enabled service launched the same way (same fingerprint),
// at most one per service. Everything else is to be stopped.
Split split(const std::vector<ServicePid>& entries, const std::vector<Service>& services);

// The user's own copies of enabled services' commands that nobody owns any more (their parent
// is gone), as entries to stop: the same program name and the same words (`Service.isSameCommand`), a start
// that can be read, and no fingerprint. Looked for only when there is no pid file at all.
std::vector<ServicePid> orphans(const std::vector<Service>& services, const ServiceMachine& machine);

// SIGTERM to each process and its descendants (listed before any signal), a wait of at most
// `grace` seconds for all of them to end, then SIGKILL to the survivors. Each signal is checked
// against the process's identity. Blocks its caller.
void stop(const std::vector<ServicePid>& entries, double grace, const ServiceMachine& machine);

// Every remembered process that still runs is stopped (10 s of grace), and every service
// container through the container tool.
void stopAll(const std::vector<Service>& services, const std::string& path, const ServiceMachine& machine);

// Stops the containers through the container tool ("docker stop -t 20" and the names) run by
// the login shell, waiting for it; a failure is ignored. Blocks its caller.
void stopContainers(const std::vector<std::string>& names, ServiceProcesses& processes);
// The engine gives a container 20 s; a tool that hangs past this is ended all the same.
inline constexpr double containerStopLimit = 120;

// When the log is larger than the cap: the older generation (".1") replaced by a copy of it,
// then the log emptied in place (a service writing to it in append mode goes on at its start).
// A log that cannot be copied aside is not emptied; the failure says why. A link is left alone.
Outcome trimLog(const std::string& path, long long maxBytes);

inline constexpr long long logCap = 3'000'000;

}  // namespace ServicePids
}  // namespace tolvar
