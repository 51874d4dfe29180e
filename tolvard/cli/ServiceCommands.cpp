#include "cli/ServiceCommands.hpp"

#include <algorithm>
#include <cmath>

#include "cli/CommandLine.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/UrgentAlerts.hpp"
#include "services/ServiceOrder.hpp"
#include "status/Answers.hpp"
#include "status/AskedRequest.hpp"
#include "status/Status.hpp"

namespace tolvar {

namespace {

using State = ServiceStatus::State;

constexpr int polls = 100;
constexpr double pollSeconds = 0.2;

std::string names(const std::vector<Service>& services) {
    std::vector<std::string> all;
    for (const auto& s : services) all.push_back(s.name);
    return joined(all, ", ");
}

// After "there's no service …" or "which service?": the services there are, or that there are none.
std::string knownServices(const std::vector<Service>& services, bool fromSettings) {
    if (!services.empty()) return "Services: " + names(services);
    if (fromSettings) return "There are no services yet: add them in " + tildePath(Paths::config()) + ".";
    return "The helper runs no services now.";
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::optional<ServiceStatus> rowOf(const Status& record, const std::string& id) {
    for (const auto& row : record.services)
        if (row.id == id) return row;
    return std::nullopt;
}

// The services the helper runs, as its record lists them: what the tool knows of them when
// "config.json" does not read (the helper goes on with its last good settings).
std::vector<Service> servicesOf(const Status& record) {
    std::vector<Service> services;
    for (const auto& row : record.services) {
        Service s(row.id, row.name);
        s.enabled = row.enabled;
        services.push_back(std::move(s));
    }
    return services;
}

// Said on standard error whenever "config.json" is there but does not read, with the settings
// the helper goes on with: its last good ones, or the defaults when it started on such a file.
std::string unreadableNote(const Outcome& read, const std::optional<Status>& live) {
    std::string note = "tolvar: " + tildePath(Paths::config()) + " doesn't read (" + read.why() + ")";
    if (!live)
        note += "; a helper started now runs on its defaults until it does";
    else if (live->onDefaults.value_or(false))
        note += "; the helper started on it, so it runs on its defaults until it does";
    else
        note += "; the helper keeps its last good settings until it does";
    return note + ".\n";
}

// The helper runs and its record is current.
std::optional<Status> liveRecord(Date now) {
    auto record = Answers::read();
    if (!record || !record->alive(now) || !Answers::helperRuns()) return std::nullopt;
    return record;
}

// The name padded to 22 characters (at least two blanks after it), the state, then the notes.
std::string lineWith(const Service& service, const std::string& state) {
    std::vector<std::string> notes;
    if (service.onDemand) notes.emplace_back("only when asked");
    if (!service.group.empty()) notes.push_back("takes turns: " + service.group);
    if (!service.needs.empty()) notes.push_back("needs " + joined(service.needs, ", "));
    if (!service.container.empty()) notes.push_back("container " + service.container);

    size_t length = characterCount(service.name);
    std::string line = service.name + std::string(std::max<size_t>(22, length + 2) - length, ' ') + state;
    if (!notes.empty()) line += "  \u00b7 " + joined(notes, " \u00b7 ");
    return line;
}

// A configured service while no helper runs: nothing is known of how it is doing, only whether
// it is switched on.
std::string configuredLine(const Service& service) { return lineWith(service, service.enabled ? "on" : "off"); }

// The states that end a request of the verb.
bool ends(std::string_view verb, State state) {
    if (verb == "stop") return state == State::stopped;
    return state == State::running || state == State::failed;
}

}  // namespace

std::string tildePath(const std::string& path) { return Paths::tilde(path); }

std::string serviceLine(const Service& service, const std::optional<ServiceStatus>& row) {
    std::string state;
    if (!service.enabled)
        state = "off";
    else if (!row)
        state = "starting";
    else
        state = std::string(enumText(row->state));
    if (service.enabled && row && row->state == State::waiting && row->waitingFor && !row->waitingFor->empty())
        state += " for " + joined(*row->waitingFor, ", ");
    if (row && row->state == State::running && row->pid) state += " (pid " + std::to_string(*row->pid) + ")";
    return lineWith(service, state);
}

int runServiceCommand(std::string_view verb, const std::string& name, const ToolOutput& io) {
    const Config::Loaded loaded = Config::load(Paths::config());
    const std::string v(verb);
    const auto record = liveRecord(io.waiting.now());
    // Settings that do not read: the services are those the running helper still goes on with.
    std::vector<Service> services = loaded.config.services;
    if (!loaded.read) {
        io.err(unreadableNote(loaded.read, record));
        services = record ? servicesOf(*record) : std::vector<Service>{};
    }
    if (name.empty()) {
        io.err("tolvar " + v + ": which service? " +
               (services.empty() ? knownServices(services, loaded.read.ok()) : names(services)) + "\n");
        return 64;
    }
    // A start or a stop switches the service in the settings, which the helper then saves: over a
    // file that does not read, that would put the person's own file aside. Nothing is asked.
    if (!loaded.read && verb != "restart") {
        io.err("tolvar " + v + ": nothing was done: the helper saves the settings when it " + v +
               "s a service, which would put that file aside. Mend it, then ask again.\n");
        return 1;
    }
    if (!loaded.read && !record) {  // nothing to look the name up in
        io.out(std::string(Answers::notRunning) + "\n");
        return 1;
    }
    auto found = ServiceOrder::find(name, services);
    if (!found) {
        io.err("tolvar: there's no service \u201c" + name + "\u201d. " + knownServices(services, loaded.read.ok()) +
               "\n");
        return 1;
    }
    const Service service = *found;
    // A service that is off is not restarted (the helper would not start it): it is started.
    if (verb == "restart" && !service.enabled) {
        io.out(service.name + " is off, so it wasn't restarted. `tolvar start " + ServiceOrder::typed(service) +
               "` starts it.\n");
        return 1;
    }
    if (!record) {
        io.out(std::string(Answers::notRunning) + "\n");
        return 1;
    }

    const std::string requester = replaceAll(Command::here(), "`tolvar`", "`tolvar " + v + "`");
    Command command = verb == "start"  ? Command::start(service.id)
                      : verb == "stop" ? Command::stop(service.id)
                                       : Command::restart(service.id);
    const AskedRequest request(std::move(command), requester, io.waiting.now());
    const Date asked = request.asked();

    std::optional<ServiceStatus> last;
    std::optional<Status> latest;
    for (int i = 0; i < polls && request.left(); ++i) {
        io.waiting.sleep(pollSeconds);
        auto now = Answers::read();
        if (!now) continue;
        latest = now;
        // A row from before the helper took the request says nothing of it.
        if (!request.takenBy(*now)) continue;
        last = rowOf(*now, service.id);
        if (!last || !ends(verb, last->state)) continue;
        if (verb == "stop") break;
        // A state that began at the request, not one left from before it.
        if (last->since.value_or(Date{-1e300}) >= asked - 1) break;
        if (verb == "start" && last->state == State::running) break;  // it was running already
    }
    if (Outcome taken = request.settle(latest); !taken) {
        io.out(taken.why() + "\n");
        return 1;
    }

    Config after = Config::load(Paths::config()).config;
    auto configured = std::find_if(after.services.begin(), after.services.end(),
                                   [&](const Service& s) { return s.id == service.id; });
    io.out(serviceLine(configured != after.services.end() ? *configured : service, last) + "\n");
    if (verb == "start" && last && last->state == State::waiting)
        io.out("It starts once what it waits for is up; `tolvar services` shows how it's going.\n");
    if (!last) return 0;
    // A start or restart that left the service down (a program that is missing or ends at once
    // goes round restarting) did not do what was asked.
    if (verb != "stop" && UrgentAlerts::isDown(*last)) return 1;
    return last->state == State::failed ? 1 : 0;
}

int listServices(const ToolOutput& io) {
    const Config::Loaded loaded = Config::load(Paths::config());
    // Rows are shown even from a record that is not current; the not-running answer then follows.
    const auto record = Answers::read();
    const bool live = liveRecord(io.waiting.now()).has_value();
    std::vector<Service> services = loaded.config.services;
    if (!loaded.read) {
        // The file says nothing now: the helper's record says what it goes on running.
        io.err(unreadableNote(loaded.read, live ? record : std::nullopt));
        services = record ? servicesOf(*record) : std::vector<Service>{};
        if (services.empty() && live) {
            io.out("The helper runs no services now.\n");
            return 0;
        }
    } else if (services.empty()) {
        io.out("No services yet. Add them in " + tildePath(Paths::config()) + ".\n");
        return 0;
    }
    std::string lines;
    for (const auto& service : services) {
        auto row = record ? rowOf(*record, service.id) : std::nullopt;
        // Without a row from a running helper nothing is known of how it is doing: only what is set.
        lines += (row || live ? serviceLine(service, row) : configuredLine(service)) + "\n";
    }
    if (!live) lines += (lines.empty() ? "" : "\n") + std::string(Answers::notRunning) + "\n";
    io.out(lines);
    return 0;
}

}  // namespace tolvar
