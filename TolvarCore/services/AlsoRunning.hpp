#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Service.hpp"
#include "services/RunningServers.hpp"

namespace tolvar {

// One container of the engine as the full listing shows it. Identity is `id`.
struct ListedContainer {
    std::string id;
    std::string name;
    std::string image;
    std::string state;                   // lower-cased
    std::string status;                  // the tool's words, as printed
    std::vector<int> ports;              // published host ports, distinct, ascending
    std::optional<std::string> project;  // its compose project

    bool running() const;
    // The name without its project's prefix and replica number ("shop-web-1" in "shop" is "web").
    std::string shortName() const;
    // The last path component of the image ("acme/api:1.2" is "api:1.2").
    std::string shortImage() const;

    bool operator==(const ListedContainer&) const = default;
};

// Containers and local servers running besides the user's services, for showing next to them.
namespace AlsoRunning {

// The listing template: id, names, image, state, status, ports and compose project, tab-separated.
std::string containerFormat();

// Every container; absent when the engine does not answer within 8 s.
std::optional<std::vector<ListedContainer>> containers();
std::vector<ListedContainer> parseContainers(std::string_view text);
// The host ports of one Ports column ("0.0.0.0:8080->80/tcp, …"), distinct and ascending.
std::vector<int> hostPorts(std::string_view text);
// The user's listening servers that are not these processes or their descendants, nor the engine's.
std::vector<RunningServer> servers(const std::set<std::int32_t>& excluding);
// The containers no configured service stands for, in order.
std::vector<ListedContainer> notKept(const std::vector<ListedContainer>& containers,
                                     const std::vector<Service>& services);

struct Group {
    std::optional<std::string> project;
    std::vector<ListedContainer> containers;
    bool operator==(const Group&) const = default;
};
// By compose project: groups with a running container first, then by name; each group running
// first, then by name; containers without a project last.
std::vector<Group> groups(const std::vector<ListedContainer>& containers);

}  // namespace AlsoRunning

}  // namespace tolvar
