/*
 * Turns the configuration, the status and the list of issues into the texts, dots and rows that
 * the menu shows. The main path is watch: it builds one row per service, then either lists the
 * rows as they are or puts them into groups whose summary and dot are worked out from their
 * members. The headline and the icon label are built separately from the issues and the overall
 * health. Nothing here keeps state, so the result depends only on the arguments.
 */
#include "menu/MenuBarPlan.hpp"

#include <utf8proc.h>

#include <map>

#include "foundation/Text.hpp"
#include "services/ServiceSections.hpp"

namespace tolvar::MenuBarPlan {

// Works on code points, so a first letter of several bytes, such as "é", is raised whole and not
// cut apart. The rest keeps its case.
std::string capitalized(const std::string& text) {
    std::u32string points = codePoints(text);
    if (points.empty()) return text;
    std::string out;
    appendCodePoint(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(points[0]))));
    for (size_t i = 1; i < points.size(); ++i) appendCodePoint(out, points[i]);
    return out;
}

// The first issue alone sets the title and the level, so the caller's order decides what is shown.
// With three issues the subtitle is "2 more things need a look", with two it is "1 more thing
// needs a look".
Headline headline(const std::vector<Status::Issue>& issues) {
    if (issues.empty()) return {"All good", "Nothing needs a look", Status::Health::good};
    const auto& first = issues.front();
    std::string subtitle;
    if (issues.size() == 1) {
        subtitle = first.level == Status::Health::bad ? "Something's wrong" : "Needs a look";
    } else {
        size_t more = issues.size() - 1;
        subtitle = std::to_string(more) + " more thing" + (more == 1 ? " needs" : "s need") + " a look";
    }
    return {capitalized(first.text), subtitle, first.level};
}

std::string iconLabel(Status::Health health, bool paused) {
    std::string label = "Tolvar: ";
    switch (health) {
        case Status::Health::good: label += "all good"; break;
        case Status::Health::warning: label += "needs a look"; break;
        case Status::Health::bad: label += "something's wrong"; break;
    }
    if (paused) label += ", automatic actions paused";
    return label;
}

// Issues are tied to a service only by their text, which must begin with its name and one of these
// endings; the first match is used. If the wording of the issues changes, the endings must change
// with it, or a running service with a problem shows as plain "Running".
ServiceRow row(const Service& service, const ServiceStatus* status, const std::vector<Status::Issue>& issues) {
    const Status::Issue* match = nullptr;
    for (const auto& issue : issues) {
        for (const char* suffix : {" isn't running", " can't be reached from outside", " is up, but"}) {
            if (startsWith(issue.text, service.name + suffix)) {
                match = &issue;
                break;
            }
        }
        if (match) break;
    }
    // The row starts as idle and not fine, and the starting, restarting and waiting states leave
    // it so.
    ServiceRow out{service.id, service.name, "", Dot::idle, service.enabled, false};
    // A service that is switched off counts as fine, so watch doesn't list it among the rows that
    // need a look.
    if (!service.enabled) {
        out.subtitle = service.onDemand ? "Off · starts when asked" : "Off";
        out.fine = true;
        return out;
    }
    if (!status) {
        out.subtitle = "Starting";
        return out;
    }
    using State = ServiceStatus::State;
    switch (status->state) {
        case State::running:
            if (!match) {
                out.subtitle = "Running";
                out.dot = Dot::good;
                out.fine = true;
            } else {
                // Takes the name off, since the row already shows it: for a service "web", "web is
                // up, but slow" becomes "is up, but slow", then "up, but slow", and is shown as
                // "Up, but slow".
                std::string rest = match->text;
                if (startsWith(rest, service.name + " ")) rest = rest.substr(service.name.size() + 1);
                if (startsWith(rest, "is up, ")) rest = "up, " + rest.substr(7);
                out.subtitle = capitalized(rest);
                out.dot = match->level == Status::Health::bad ? Dot::bad : Dot::warning;
            }
            break;
        case State::starting: out.subtitle = "Starting"; break;
        case State::restarting: out.subtitle = "Restarting"; break;
        case State::stopped:
        case State::failed:
            out.subtitle = status->lastExit ? "Isn't running · " + *status->lastExit : "Isn't running";
            out.dot = Dot::bad;
            break;
        case State::waiting:
            out.subtitle = status->waitingFor && !status->waitingFor->empty()
                               ? "Waiting for " + joined(*status->waitingFor, ", ")
                               : "Waiting";
            break;
    }
    return out;
}

std::string groupSummary(const std::vector<ServiceRow>& rows) {
    size_t enabled = 0, fine = 0;
    for (const auto& r : rows) {
        // Rows that are off are also marked fine, so counting them would overstate what runs. Five
        // rows with four on and three of those fine give "3 of 4 running · 1 off".
        if (!r.enabled) continue;
        ++enabled;
        if (r.fine) ++fine;
    }
    if (enabled == 0) return rows.size() == 1 ? "Off" : "All " + std::to_string(rows.size()) + " off";
    std::string text = std::to_string(fine) + " of " + std::to_string(enabled) + " running";
    if (enabled < rows.size()) text += " · " + std::to_string(rows.size() - enabled) + " off";
    return text;
}

// The worst state among the enabled rows wins: bad, then warning, then idle, then good. A group
// with nothing enabled is idle.
Dot groupDot(const std::vector<ServiceRow>& rows) {
    bool any = false, warning = false, idle = false;
    for (const auto& r : rows) {
        if (!r.enabled) continue;
        any = true;
        if (r.dot == Dot::bad) return Dot::bad;
        if (r.dot == Dot::warning) warning = true;
        if (r.dot == Dot::idle) idle = true;
    }
    if (warning) return Dot::warning;
    if (idle || !any) return Dot::idle;
    return Dot::good;
}

// Four names a, b, c and d give "a, b and 2 more".
std::string nameList(const std::vector<std::string>& names) {
    if (names.size() <= 2) return joined(names, ", ");
    return names[0] + ", " + names[1] + " and " + std::to_string(names.size() - 2) + " more";
}

std::vector<Entry> watch(const Config& config, const Status& status, const std::vector<Status::Issue>& issues) {
    std::map<std::string, ServiceRow> rows;
    std::vector<ServiceRow> ordered;
    for (const auto& service : config.services) {
        const ServiceStatus* found = nullptr;
        for (const auto& s : status.services) {
            if (s.id == service.id) {
                found = &s;
                break;
            }
        }
        ServiceRow r = row(service, found, issues);
        ordered.push_back(r);
        // The list keeps the configured order and the map serves the lookup by id for the
        // sections. If an id occurs twice, the map keeps the first row.
        rows.emplace(service.id, std::move(r));
    }
    std::vector<Entry> entries;
    if (config.services.size() <= 3) {
        for (const auto& r : ordered) entries.emplace_back(r);
        return entries;
    }
    // Rows that aren't fine come first, outside the groups. Those in a group appear again among
    // its members, so its summary still covers them.
    for (const auto& r : ordered)
        if (!r.fine) entries.emplace_back(r);
    for (const auto& section : ServiceSections::make(config.services)) {
        std::vector<ServiceRow> members;
        for (const auto& id : section.ids)
            if (auto found = rows.find(id); found != rows.end()) members.push_back(found->second);
        if (members.empty()) continue;
        using Case = ServiceSection::Kind::Case;
        switch (section.kind.what) {
            case Case::stack:
                entries.emplace_back(
                    Group{section.id(), section.kind.name, groupSummary(members), groupDot(members), members});
                break;
            case Case::onDemand: {
                std::vector<ServiceRow> on;
                std::vector<std::string> onNames, allNames;
                for (const auto& r : members) {
                    allNames.push_back(r.name);
                    if (r.enabled) {
                        on.push_back(r);
                        onNames.push_back(r.name);
                    }
                }
                // The names of the services that are on take precedence; all the members are named
                // only when none is.
                std::string subtitle = on.empty() ? nameList(allNames) + " · off"
                                                  : nameList(onNames) + (on.size() == 1 ? " is on" : " are on");
                entries.emplace_back(
                    Group{section.id(), "On demand", subtitle, on.empty() ? Dot::idle : groupDot(on), members});
                break;
            }
            case Case::other:
                if (members.size() > 2) {
                    entries.emplace_back(
                        Group{section.id(), "Other services", groupSummary(members), groupDot(members), members});
                } else {
                    for (const auto& r : members)
                        if (r.fine) entries.emplace_back(r);
                }
                break;
        }
    }
    return entries;
}

}  // namespace tolvar::MenuBarPlan
