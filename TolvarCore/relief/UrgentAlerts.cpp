#include "relief/UrgentAlerts.hpp"

#include <set>

#include "foundation/Paths.hpp"
#include "services/ServiceStatus.hpp"

namespace tolvar {

namespace {

// A service whose program keeps ending at once never stays failed or stopped: it goes round
// restarting and starting. Restarting counts as down, and starting again goes on with a spell
// already begun (it begins none), so such a loop is told like any other service that stays down.
bool keepsSpell(const ServiceStatus& s) { return s.enabled && s.state == ServiceStatus::State::starting; }

}  // namespace

bool UrgentAlerts::isDown(const ServiceStatus& s) {
    if (!s.enabled) return false;
    using State = ServiceStatus::State;
    bool down = s.state == State::failed || s.state == State::stopped || s.state == State::restarting;
    return down || s.publicHealth.failuresInARow >= 3;
}

std::vector<ServiceStatus> UrgentAlerts::servicesDown(const std::vector<ServiceStatus>& services,
                                                      std::map<std::string, Date>& downSince, Date now) {
    std::vector<const ServiceStatus*> candidates;
    std::set<std::string> ids;
    for (const auto& s : services) {
        if (!isDown(s) && !(keepsSpell(s) && downSince.contains(s.id))) continue;
        candidates.push_back(&s);
        ids.insert(s.id);
    }
    std::erase_if(downSince, [&](const auto& entry) { return !ids.contains(entry.first); });

    std::vector<ServiceStatus> result;
    for (const ServiceStatus* s : candidates) {
        Date start = downSince.try_emplace(s->id, now).first->second;
        if (now - start >= serviceDownSeconds) result.push_back(*s);
    }
    return result;
}

namespace {
// Where a service's output goes, as a person reads it; the logs folder for an id no file name can hold.
std::string logWords(const ServiceStatus& service) {
    const std::string& id = service.id;
    const bool plain = !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
    return Paths::tilde(plain ? Paths::serviceLog(id) : Paths::logs());
}
}  // namespace

std::string UrgentAlerts::serviceText(const ServiceStatus& service) {
    if (service.state == ServiceStatus::State::running)
        return service.name + " can't be reached from outside. Tolvar restarted it; if it stays down, check its log (" +
               logWords(service) + ").";
    std::string text = service.name + " is down";
    if (service.lastExit) text += " (" + *service.lastExit + ")";
    return text + ". Tolvar keeps trying to start it; its log is " + logWords(service) + ".";
}

std::string UrgentAlerts::alertKey(const ServiceStatus& service) { return "down:" + service.id; }

}  // namespace tolvar
