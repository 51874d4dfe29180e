#pragma once
#include <map>
#include <string>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

struct ServiceStatus;

// Which services have been down long enough for an urgent alert, and its words.
struct UrgentAlerts {
    static constexpr double serviceDownSeconds = 120;
    // The alert gate spaces these per service, once a day.
    static constexpr double everyMinutes = 1440;

    // Enabled services that are failed or stopped, or whose outside check failed 3 or more times
    // in a row, once they have been so for 120 s; in input order. downSince (service id -> start of
    // the current down spell) belongs to the caller and is updated here.
    static std::vector<ServiceStatus> servicesDown(const std::vector<ServiceStatus>& services,
                                                   std::map<std::string, Date>& downSince, Date now);

    // The down rule for one row: enabled, and failed, stopped or restarting (a program that keeps
    // ending at once goes round restarting), or its outside check failed 3 or more times in a row.
    static bool isDown(const ServiceStatus& service);

    static std::string serviceText(const ServiceStatus& service);

    // The alert gate key of a service: "down:" + its id.
    static std::string alertKey(const ServiceStatus& service);
};

}  // namespace tolvar
