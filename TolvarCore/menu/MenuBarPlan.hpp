#pragma once
#include <string>
#include <variant>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Service.hpp"
#include "services/ServiceStatus.hpp"
#include "status/Status.hpp"

namespace tolvar {

// What the status menu shows, as plain values built from the status record, its issues and the
// configuration: the headline, the icon's label and the services section. Pure.
namespace MenuBarPlan {

enum class Dot { good, warning, bad, idle };

struct Headline {
    std::string title;
    std::string subtitle;
    Status::Health level = Status::Health::good;
    bool operator==(const Headline&) const = default;
};

struct ServiceRow {
    std::string id;
    std::string name;
    std::string subtitle;
    Dot dot = Dot::idle;
    bool enabled = false;  // switched on in the configuration
    bool fine = false;     // nothing about it needs a look
    bool operator==(const ServiceRow&) const = default;
};

struct Group {
    std::string id;
    std::string title;
    std::string subtitle;
    Dot dot = Dot::idle;
    std::vector<ServiceRow> rows;
    bool operator==(const Group&) const = default;
};

// One entry of the services section: a service row or a group of them.
using Entry = std::variant<ServiceRow, Group>;

// The text with its first character upper-cased.
std::string capitalized(const std::string& text);

Headline headline(const std::vector<Status::Issue>& issues);
std::string iconLabel(Status::Health health, bool paused);
ServiceRow row(const Service& service, const ServiceStatus* status, const std::vector<Status::Issue>& issues);
std::vector<Entry> watch(const Config& config, const Status& status, const std::vector<Status::Issue>& issues);

std::string groupSummary(const std::vector<ServiceRow>& rows);
Dot groupDot(const std::vector<ServiceRow>& rows);
std::string nameList(const std::vector<std::string>& names);

}  // namespace MenuBarPlan
}  // namespace tolvar
