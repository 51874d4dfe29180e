/*
 * Turns a service's status into JSON and back, with the same field helpers serving both directions
 * and a fixed word for each state.
 */
#include "services/ServiceStatus.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

// A state added to the enum needs its own word here too.
TOLVAR_ENUM_TEXTS(ServiceStatus::State, {ServiceStatus::State::running, "running"},
                  {ServiceStatus::State::starting, "starting"}, {ServiceStatus::State::stopped, "stopped"},
                  {ServiceStatus::State::restarting, "restarting"}, {ServiceStatus::State::failed, "failed"},
                  {ServiceStatus::State::waiting, "waiting"})

ServiceStatus::ServiceStatus(std::string id_, std::string name_) : id(std::move(id_)), name(std::move(name_)) {}

void to_json(json& j, const ServiceStatus& s) { writeFields(j, s); }
void from_json(const json& j, ServiceStatus& s) { readFields(j, s); }

}  // namespace tolvar
