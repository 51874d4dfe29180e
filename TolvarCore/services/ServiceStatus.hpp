/*
 * Carries what is known about one service: whether it is enabled and running, its process, its
 * latest checks and its use of memory and CPU. A new record starts out enabled and stopped, with
 * no process known. Optional members tell "not known" apart from zero or false.
 */
#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "services/Check.hpp"

namespace tolvar {

// The state of one of the user's services, as its runner keeps it; identified by `id`.
struct ServiceStatus {
    enum class State { running, starting, stopped, restarting, failed, waiting };

    std::string id;
    std::string name;
    bool enabled = true;
    State state = State::stopped;
    std::optional<std::int32_t> pid;
    std::optional<Date> since;
    int restarts = 0;
    std::optional<std::string> lastExit;
    Check health;        // the check on this machine
    Check publicHealth;  // the check of the public address, from outside
    std::vector<std::int32_t> otherPids;
    // Giving up an adopted process empties this rather than setting it to false.
    std::optional<bool> adopted;
    std::optional<std::vector<std::string>> waitingFor;
    std::optional<double> memoryGB;
    std::optional<double> cpuPercent;

    ServiceStatus() = default;
    ServiceStatus(std::string id, std::string name);

    // S can be const for writing and non-const for reading, so one list serves both. A member
    // added to the struct but not here would still count in the comparison below, yet be missing
    // from this walk.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("name", s.name);
        f("enabled", s.enabled);
        f("state", s.state);
        f("pid", s.pid);
        f("since", s.since);
        f("restarts", s.restarts);
        f("lastExit", s.lastExit);
        f("health", s.health);
        f("publicHealth", s.publicHealth);
        f("otherPids", s.otherPids);
        f("adopted", s.adopted);
        f("waitingFor", s.waitingFor);
        f("memoryGB", s.memoryGB);
        f("cpuPercent", s.cpuPercent);
    }

    bool operator==(const ServiceStatus&) const = default;
};

TOLVAR_ENUM_DECL(ServiceStatus::State);

void to_json(nlohmann::json& j, const ServiceStatus& s);
void from_json(const nlohmann::json& j, ServiceStatus& s);

}  // namespace tolvar
