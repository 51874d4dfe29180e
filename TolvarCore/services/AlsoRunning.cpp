/*
 * Gathers the engine's containers and the user's listening servers and arranges the containers for
 * display. Listing text flows from containers() into parseContainers(), which leaves the ports
 * column to hostPorts(). notKept() and groups() then work on such a list without asking the engine
 * again: one filters out containers that a service names, the other sorts them by project.
 * servers() is a separate path through RunningServers.
 */
#include "services/AlsoRunning.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <regex>

#include "foundation/Text.hpp"
#include "services/Docker.hpp"

namespace tolvar {

namespace {

// Running first, then by name.
bool listedBefore(const ListedContainer& a, const ListedContainer& b) {
    if (a.running() != b.running()) return a.running();
    return a.name < b.name;
}

}  // namespace

// A restarting or paused container counts as running too. The comparison is exact, so state must
// already be lower-cased, as parseContainers() does.
bool ListedContainer::running() const { return state == "running" || state == "restarting" || state == "paused"; }

std::string ListedContainer::shortName() const {
    if (!project) return name;
    std::string rest = name;
    // The prefix goes first and then the replica number: "shop-web-1" becomes "web-1" and then
    // "web". A name such as "shop-" would leave nothing, so the full name is returned instead.
    if (startsWith(rest, *project + "-") || startsWith(rest, *project + "_")) rest = rest.substr(project->size() + 1);
    static const std::regex replica("[-_][0-9]+$");
    rest = std::regex_replace(rest, replica, "");
    return rest.empty() ? name : rest;
}

std::string ListedContainer::shortImage() const {
    auto slash = image.rfind('/');
    return slash == std::string::npos ? image : image.substr(slash + 1);
}

namespace AlsoRunning {

std::string containerFormat() {
    // parseContainers() reads these columns by position, so a change of order here needs the same
    // change of indices there.
    return "{{.ID}}\t{{.Names}}\t{{.Image}}\t{{.State}}\t{{.Status}}\t{{.Ports}}\t{{.Label "
           "\"com.docker.compose.project\"}}";
}

std::optional<std::vector<ListedContainer>> containers() {
    // The -a flag includes stopped containers, which groups() later places after the running ones.
    auto out = Docker::run({"ps", "-a", "--format", containerFormat()}, 8);
    if (!out) return std::nullopt;
    return parseContainers(*out);
}

std::vector<ListedContainer> parseContainers(std::string_view text) {
    std::vector<ListedContainer> out;
    for (const auto& line : piecesOf(text, '\n')) {
        auto fields = Docker::tabFields(line);
        // The first five columns are required; a line with fewer, or without an id, is skipped.
        // Ports and project are optional and are checked separately below.
        if (fields.size() < 5 || fields[0].empty()) continue;
        ListedContainer c{fields[0], fields[1], fields[2], lowercased(fields[3]), fields[4], {}, std::nullopt};
        if (fields.size() > 5) c.ports = hostPorts(fields[5]);
        if (fields.size() >= 7 && !fields[6].empty()) c.project = fields[6];
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<int> hostPorts(std::string_view text) {
    std::set<int> ports;
    for (const auto& piece : piecesOf(text, ',')) {
        auto arrow = piece.find("->");
        // Without an arrow the port is exposed by the container but not published on the host.
        if (arrow == std::string::npos) continue;
        std::string_view before = std::string_view(piece).substr(0, arrow);
        // Searches from the right because an IPv6 address such as "[::]" holds colons of its own.
        auto colon = before.rfind(':');
        if (colon == std::string_view::npos) continue;
        std::string digits = trimmedOfBlanks(before.substr(colon + 1));
        int port = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars stops quietly at the first character that is no digit, so the end is compared
        // as well to refuse a piece that is only partly a number.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) continue;
        ports.insert(port);
    }
    return {ports.begin(), ports.end()};
}

std::vector<RunningServer> servers(const std::set<std::int32_t>& excluding) {
    // Works on a copy, so that descendants can be added while the loop walks the original set.
    std::set<std::int32_t> leftOut = excluding;
    for (auto pid : excluding)
        for (auto below : RunningServers::descendants(pid)) leftOut.insert(below);
    auto found = RunningServers::find(leftOut, RunningServers::systemOnly());
    // Engine processes are removed by name afterwards, since their pids need not be among the
    // excluded ones.
    std::erase_if(found, [](const RunningServer& s) { return Docker::isEngineProcess(s.name); });
    return found;
}

std::vector<ListedContainer> notKept(const std::vector<ListedContainer>& containers,
                                     const std::vector<Service>& services) {
    std::set<std::string> kept;
    // Services are matched by container name, not id; one without a container name must not add an
    // empty entry.
    for (const auto& s : services)
        if (!s.container.empty()) kept.insert(s.container);
    std::vector<ListedContainer> out;
    for (const auto& c : containers)
        if (!kept.contains(c.name)) out.push_back(c);
    return out;
}

std::vector<Group> groups(const std::vector<ListedContainer>& containers) {
    std::map<std::string, std::vector<ListedContainer>> byProject;
    std::vector<ListedContainer> loose;
    for (const auto& c : containers) {
        if (c.project)
            byProject[*c.project].push_back(c);
        else
            loose.push_back(c);
    }
    std::vector<Group> out;
    for (auto& [project, list] : byProject) {
        std::stable_sort(list.begin(), list.end(), listedBefore);
        // The list is moved out of the map, which is not used after this loop; the project is a
        // map key and therefore const, so it is copied.
        out.push_back(Group{project, std::move(list)});
    }
    // std::map gave them by name; a stable sort puts the groups with something running first.
    auto anyRunning = [](const Group& g) {
        return std::any_of(g.containers.begin(), g.containers.end(), [](const auto& c) { return c.running(); });
    };
    // Projects "a" (all stopped), "b" and "c" (both with something running) come out as "b", "c",
    // "a".
    std::stable_sort(out.begin(), out.end(),
                     [&](const Group& a, const Group& b) { return anyRunning(a) && !anyRunning(b); });
    // Added after the groups are sorted, so containers without a project stay last even when they
    // are running.
    if (!loose.empty()) {
        std::stable_sort(loose.begin(), loose.end(), listedBefore);
        out.push_back(Group{std::nullopt, std::move(loose)});
    }
    return out;
}

}  // namespace AlsoRunning

}  // namespace tolvar
