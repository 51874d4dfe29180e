#pragma once
#include <optional>
#include <string>
#include <vector>

#include "foundation/Service.hpp"

namespace tolvar {

// One section of the services as people see them (the menu, the app).
struct ServiceSection {
    struct Kind {
        enum class Case { stack, onDemand, other };
        Case what = Case::other;
        std::string name;                   // a stack's name
        std::optional<std::string> folder;  // the folder a stack's services share
        static Kind stack(std::string name, std::optional<std::string> folder) {
            return Kind{Case::stack, std::move(name), std::move(folder)};
        }
        static Kind onDemand() { return Kind{Case::onDemand, {}, {}}; }
        static Kind other() { return Kind{Case::other, {}, {}}; }
        bool operator==(const Kind&) const = default;
    };
    Kind kind;
    std::vector<std::string> ids;  // display order

    // "on-demand", "other", or "stack:" and the first id (the name when there is none).
    std::string id() const;
    bool operator==(const ServiceSection&) const = default;
};

// The configured services grouped into sections: one per stack of always-on services linked by
// their needs (in start order, named and with their common folder), then the other always-on
// services, then the on-demand ones. Pure.
namespace ServiceSections {

std::vector<ServiceSection> make(const std::vector<Service>& services);
// The same with the user's home folder given (no folder is ever the home folder itself).
std::vector<ServiceSection> make(const std::vector<Service>& services, const std::string& userHome);

}  // namespace ServiceSections
}  // namespace tolvar
