#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Service.hpp"

namespace tolvar {

// Pure questions over the configured services, in configuration order: which service a name
// means, what must start (and what must give way) so that a service can start, and whom a
// service still waits for. Only `id`, `name`, `enabled`, `group` and `needs` are read; a need
// that names nothing, or names the service itself, is ignored everywhere.
namespace ServiceOrder {

// The service a text means: the first whose id equals it exactly; else, trimmed of blanks
// (tabs and space separators, not line breaks) and not empty, the first whose id equals the
// trimmed text or whose name equals it in any letter case. Nothing otherwise.
std::optional<Service> find(std::string_view query, const std::vector<Service>& services);

// The service's name as a person types it after `tolvar start`: as it is when it holds only
// letters, digits and "-_.", else in double quotes; its id when a shell would still expand the
// name inside them. `find` gives the service back for it.
std::string typed(const Service& service);

struct Starting {
    std::vector<std::string> start;  // needed services first, the requested one last
    std::vector<std::string> stop;   // other enabled services sharing a group with one of them
    bool operator==(const Starting&) const = default;
};
// What starting the service with this id takes. Depth first over `needs`, each service once;
// a cycle is cut where it closes. Both lists are empty for an id no service has.
Starting starting(std::string_view id, const std::vector<Service>& services);

// The names the service still waits for: its needed services for which `running` is false,
// then the other members of its group for which `up` is true.
std::vector<std::string> waitingFor(const Service& service, const std::vector<Service>& services,
                                    const std::function<bool(const std::string&)>& running,
                                    const std::function<bool(const std::string&)>& up);

// The ids in the order they are best stopped in: a service before every service it needs,
// directly or through others (the start order turned round); otherwise as given. Within a
// cycle the order given stays.
std::vector<std::string> stopping(const std::vector<std::string>& ids, const std::vector<Service>& services);

// Every service that needs the one with this id, directly or through others, each once and
// never the service itself.
std::vector<Service> dependents(std::string_view id, const std::vector<Service>& services);

}  // namespace ServiceOrder
}  // namespace tolvar
