#include "cli/ServiceCommands.hpp"

#include <algorithm>
#include <cmath>

#include "cli/CommandLine.hpp"
#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"
#include "relief/UrgentAlerts.hpp"
#include "services/ServiceOrder.hpp"
#include "status/Answers.hpp"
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

int runServiceCommand(std::string_view verb, const std::string& name, const ToolOutput& io) {
    Config config = Config::load(Paths::config()).config;
    const std::string v(verb);
    if (name.empty()) {
        io.err("tolvar " + v + ": which service? " + names(config.services) + "\n");
        return 64;
    }
    auto found = ServiceOrder::find(name, config.services);
    if (!found) {
        io.err("tolvar: there's no service \u201c" + name + "\u201d. Services: " + names(config.services) + "\n");
        return 1;
    }
    const Service service = *found;
    auto record = Answers::read();
    if (!Answers::helperRuns() || !record || !record->alive(io.waiting.now())) {
        io.out(std::string(Answers::notRunning) + "\n");
        return 1;
    }

    const Date asked = io.waiting.now();
    // The record keeps whole seconds: one written in the second of the request counts as not older.
    const Date askedSecond{floorOf(asked.seconds)};
    const std::string requester = replaceAll(Command::here(), "`tolvar`", "`tolvar " + v + "`");
    Command request = verb == "start"  ? Command::start(service.id)
                      : verb == "stop" ? Command::stop(service.id)
                                       : Command::restart(service.id);
    request.send(requester);

    std::optional<ServiceStatus> last;
    for (int i = 0; i < polls; ++i) {
        io.waiting.sleep(pollSeconds);
        auto now = Answers::read();
        if (!now || now->updated < askedSecond) continue;
        last = rowOf(*now, service.id);
        if (!last || !ends(verb, last->state)) continue;
        if (verb == "stop") break;
        // A state that began at the request, not one left from before it.
        if (last->since.value_or(Date{-1e300}) >= asked - 1) break;
        if (verb == "start" && last->state == State::running) break;  // it was running already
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

void listServices(const ToolOutput& io) {
    Config config = Config::load(Paths::config()).config;
    if (config.services.empty()) {
        io.out("No services yet. Add them in " + tildePath(Paths::config()) + ".\n");
        return;
    }
    auto record = Answers::read();
    std::string lines;
    for (const auto& service : config.services)
        lines += serviceLine(service, record ? rowOf(*record, service.id) : std::nullopt) + "\n";
    if (!record || !record->alive(io.waiting.now()) || !Answers::helperRuns())
        lines += "\n" + std::string(Answers::notRunning) + "\n";
    io.out(lines);
}

}  // namespace tolvar
