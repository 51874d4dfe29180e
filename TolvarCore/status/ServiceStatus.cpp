/*
 * Gives service states their stored texts and converts a service's record to and from JSON.
 * Writing and reading are two hand-kept lists that must name the same keys.
 */
#include "status/ServiceStatus.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

// These texts stand in the saved record, so changing one makes a record written with the old text
// unreadable for the new reader.
TOLVAR_ENUM_TEXTS(ServiceStatus::State, {ServiceStatus::State::running, "running"},
                  {ServiceStatus::State::starting, "starting"}, {ServiceStatus::State::stopped, "stopped"},
                  {ServiceStatus::State::restarting, "restarting"}, {ServiceStatus::State::failed, "failed"},
                  {ServiceStatus::State::waiting, "waiting"})

ServiceStatus::ServiceStatus(std::string id_, std::string name_) : id(std::move(id_)), name(std::move(name_)) {}

void to_json(json& j, const ServiceStatus& s) {
    j = json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["enabled"] = s.enabled;
    j["state"] = s.state;
    putOpt(j, "pid", s.pid);
    putOpt(j, "since", s.since);
    j["restarts"] = s.restarts;
    putOpt(j, "lastExit", s.lastExit);
    // Both checks are nested objects, written by the conversion for Check.
    j["health"] = s.health;
    j["publicHealth"] = s.publicHealth;
    j["otherPids"] = s.otherPids;
    putOpt(j, "adopted", s.adopted);
    putOpt(j, "waitingFor", s.waitingFor);
    putOpt(j, "memoryGB", s.memoryGB);
    putOpt(j, "cpuPercent", s.cpuPercent);
}

void from_json(const json& j, ServiceStatus& s) {
    // Plain calls read required keys and f.opt reads optional ones, matching the putOpt calls in
    // to_json. A field that changes between the two kinds must change on both sides.
    ObjectReader f(j);
    f("id", s.id);
    f("name", s.name);
    f("enabled", s.enabled);
    f("state", s.state);
    f.opt("pid", s.pid);
    f.opt("since", s.since);
    f("restarts", s.restarts);
    f.opt("lastExit", s.lastExit);
    f("health", s.health);
    f("publicHealth", s.publicHealth);
    f("otherPids", s.otherPids);
    f.opt("adopted", s.adopted);
    f.opt("waitingFor", s.waitingFor);
    f.opt("memoryGB", s.memoryGB);
    f.opt("cpuPercent", s.cpuPercent);
}

}  // namespace tolvar
