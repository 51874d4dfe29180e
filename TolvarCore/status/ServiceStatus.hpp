#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "status/Check.hpp"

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
    std::optional<bool> adopted;
    std::optional<std::vector<std::string>> waitingFor;
    std::optional<double> memoryGB;
    std::optional<double> cpuPercent;

    ServiceStatus() = default;
    ServiceStatus(std::string id, std::string name);

    bool operator==(const ServiceStatus&) const = default;
};

TOLVAR_ENUM_DECL(ServiceStatus::State);

void to_json(nlohmann::json& j, const ServiceStatus& s);
void from_json(const nlohmann::json& j, ServiceStatus& s);

}  // namespace tolvar
