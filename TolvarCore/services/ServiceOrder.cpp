/*
 * Works out from a list of services what a start brings along, what it displaces and in which
 * order services stop. Needs are resolved through findIn, so a need may give an id or a name, and
 * one that matches nothing simply drops out. starting follows needs downwards, dependents follows
 * them upwards, and stopping builds on dependents. No state is kept here; whether a service is
 * running or up comes from the caller's predicates.
 */
#include "services/ServiceOrder.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "foundation/Text.hpp"

namespace tolvar::ServiceOrder {

namespace {

const Service* findIn(std::string_view query, const std::vector<Service>& services) {
    // Exact ids are tried over the whole list first, so the id web wins over an earlier service
    // that is merely named web. The pointer returned leads into services and is valid only as long
    // as that vector is unchanged.
    for (const auto& s : services)
        if (s.id == query) return &s;
    std::string trimmedQuery = trimmedOfBlanks(query);
    if (trimmedQuery.empty()) return nullptr;
    for (const auto& s : services)
        if (s.id == trimmedQuery || equalsIgnoringCase(s.name, trimmedQuery)) return &s;
    return nullptr;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::optional<Service> find(std::string_view query, const std::vector<Service>& services) {
    if (const Service* s = findIn(query, services)) return *s;
    return std::nullopt;
}

std::string typed(const Service& service) {
    auto plain = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
    };
    if (plain(service.name)) return service.name;
    // The name my app is returned in double quotes, while a$b falls through to the id, since a
    // shell still expands $ inside them.
    if (!service.name.empty() && service.name.find_first_of("\"$`\\!\n") == std::string::npos)
        return "\"" + service.name + "\"";
    if (plain(service.id)) return service.id;
    std::string quoted = "'";
    for (char c : service.id) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Starting starting(std::string_view id, const std::vector<Service>& services) {
    Starting result;
    auto target = std::find_if(services.begin(), services.end(), [&](const Service& s) { return s.id == id; });
    if (target == services.end()) return result;

    // visiting holds the services on the current path, result.start the finished ones. If a needs
    // b and b needs a, starting a visits b, meets a on the path and turns back, which gives b, a.
    std::set<std::string> visiting;
    std::function<void(const Service&)> visit = [&](const Service& s) {
        if (contains(result.start, s.id) || visiting.count(s.id)) return;
        visiting.insert(s.id);
        // enabled is not looked at here, so a disabled service that is needed is listed too.
        for (const auto& need : s.needs)
            if (const Service* needed = findIn(need, services); needed && needed->id != s.id) visit(*needed);
        visiting.erase(s.id);
        result.start.push_back(s.id);
    };
    visit(*target);

    // The groups of needed services count as well as the target's own, so a service can be
    // displaced by something the target merely needs.
    std::set<std::string> groups;
    for (const auto& s : services)
        if (!s.group.empty() && contains(result.start, s.id)) groups.insert(s.group);
    for (const auto& s : services)
        if (!contains(result.start, s.id) && s.enabled && !s.group.empty() && groups.count(s.group))
            result.stop.push_back(s.id);
    return result;
}

std::vector<std::string> waitingFor(const Service& service, const std::vector<Service>& services,
                                    const std::function<bool(const std::string&)>& running,
                                    const std::function<bool(const std::string&)>& up) {
    std::vector<std::string> names;
    for (const auto& need : service.needs)
        if (const Service* needed = findIn(need, services); needed && needed->id != service.id && !running(needed->id))
            names.push_back(needed->name);
    if (!service.group.empty())
        for (const auto& other : services)
            if (other.id != service.id && other.group == service.group && up(other.id)) names.push_back(other.name);
    return names;
}

std::vector<std::string> stopping(const std::vector<std::string>& ids, const std::vector<Service>& services) {
    // Of the ids, the ones that need each id (directly or through others).
    std::map<std::string, std::set<std::string>> neededBy;
    // Dependents outside ids are left out: they are not being stopped here, so they would never
    // enter order and the id would wait for them in vain.
    for (const auto& id : ids)
        for (const auto& d : dependents(id, services))
            if (contains(ids, d.id)) neededBy[id].insert(d.id);
    std::vector<std::string> order, left = ids;
    while (!left.empty()) {
        // The first one whose dependents are all stopped already; in a cycle, the first one left.
        auto next = std::find_if(left.begin(), left.end(), [&](const std::string& id) {
            // With the ids db and web, where web needs db, db has to wait for web, so web is taken
            // first and the result is web, db.
            const auto& waiting = neededBy[id];
            return std::all_of(waiting.begin(), waiting.end(),
                               [&](const std::string& d) { return contains(order, d) || d == id; });
        });
        if (next == left.end()) next = left.begin();
        order.push_back(*next);
        // Each round moves one id from left to order, so the loop ends after as many rounds as
        // there are ids.
        left.erase(next);
    }
    return order;
}

std::vector<Service> dependents(std::string_view id, const std::vector<Service>& services) {
    std::vector<Service> result;
    std::vector<std::string> stack{std::string(id)};
    auto inResult = [&](const std::string& sid) {
        return std::any_of(result.begin(), result.end(), [&](const Service& r) { return r.id == sid; });
    };
    while (!stack.empty()) {
        std::string current = stack.back();
        stack.pop_back();
        for (const auto& s : services) {
            // result doubles as the record of visited services, which ends the walk in a cycle.
            if (inResult(s.id) || s.id == id) continue;
            for (const auto& need : s.needs) {
                const Service* needed = findIn(need, services);
                if (needed && needed->id == current) {
                    // If web needs api and api needs db, asking about db finds api first and then
                    // web through api. The break keeps a service that lists the same need twice
                    // from being added twice.
                    result.push_back(s);
                    stack.push_back(s.id);
                    break;
                }
            }
        }
    }
    return result;
}

}  // namespace tolvar::ServiceOrder
