#include "relief/UrgentAlerts.hpp"

#include <set>

#include "services/ServiceStatus.hpp"

namespace tolvar {

namespace {

bool isCandidate(const ServiceStatus& s) {
    if (!s.enabled) return false;
    bool down = s.state == ServiceStatus::State::failed || s.state == ServiceStatus::State::stopped;
    return down || s.publicHealth.failuresInARow >= 3;
}

}  // namespace

std::vector<ServiceStatus> UrgentAlerts::servicesDown(const std::vector<ServiceStatus>& services,
                                                      std::map<std::string, Date>& downSince, Date now) {
    std::vector<const ServiceStatus*> candidates;
    std::set<std::string> ids;
    for (const auto& s : services) {
        if (!isCandidate(s)) continue;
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

std::string UrgentAlerts::serviceText(const ServiceStatus& service) {
    if (service.state == ServiceStatus::State::running)
        return service.name +
               " can't be reached from outside. Tolvar restarted it; if it stays down, check its log (Tolvar → "
               "Services).";
    std::string text = service.name + " is down";
    if (service.lastExit) text += " (" + *service.lastExit + ")";
    return text + ". Tolvar keeps trying to start it; its log is in Tolvar → Services.";
}

std::string UrgentAlerts::alertKey(const ServiceStatus& service) { return "down:" + service.id; }

}  // namespace tolvar
