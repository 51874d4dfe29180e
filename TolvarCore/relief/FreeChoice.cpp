/*
 * Builds the list of things the user may stop or quit to free memory, each with a title, a line of
 * facts and a warning of what is lost. One builder per kind turns an input into a choice, and
 * freeChoices filters and caps the inputs before calling the builders in a fixed order. A list
 * already on show is later brought up to date by matching ids against a newly computed one. Names
 * and titles go through Notices::oneLine before they enter the text, and the builders leave
 * `starts` empty.
 */
#include "relief/FreeChoice.hpp"

#include <algorithm>
#include <map>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"
#include "relief/StaleWork.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(FreeChoice::Kind, {FreeChoice::Kind::aiServer, "aiServer"}, {FreeChoice::Kind::dev, "dev"},
                  {FreeChoice::Kind::session, "session"}, {FreeChoice::Kind::app, "app"})

std::string_view FreeChoice::action() const { return kind == Kind::app ? "Quit" : "Stop"; }

void to_json(json& j, const FreeChoice& choice) { writeFields(j, choice); }
void from_json(const json& j, FreeChoice& choice) { readFields(j, choice); }
void to_json(json& j, const FreeChoices& list) { writeFields(j, list); }
void from_json(const json& j, FreeChoices& list) { readFields(j, list); }

namespace {

constexpr double minServerGB = 0.5;
constexpr double minAppGB = 0.5;
constexpr std::size_t maxServers = 3;
constexpr std::size_t maxGroups = 4;
constexpr std::size_t maxSessions = 3;
constexpr std::size_t maxApps = 3;
constexpr std::size_t maxGroupPids = 30;

// Whole hours from an hour on, else whole minutes, at least one.
std::string duration(double seconds) {
    // 5000 seconds reads "1 h", 120 seconds "2 min", and 20 seconds "1 min" because of the lower
    // bound.
    if (seconds >= 3600) return format("%.0f h", seconds / 3600);
    return format("%.0f min", std::max(seconds / 60, 1.0));
}

// The ending for the word "process" only: 1 process, 2 processes.
std::string plural(long long count) { return count == 1 ? "" : "es"; }

// The id holds the pid, so a server that was restarted under another pid is a different choice to
// refreshed. A server busy 59 seconds ago still reads "in use now".
FreeChoice serverChoice(const AIServerProcess& server) {
    std::string name = Notices::oneLine(server.name);
    std::string idle = server.idleSeconds < 60 ? "in use now" : "idle " + duration(server.idleSeconds);
    std::string again = server.tool == "Ollama" ? "Ollama loads the model again the next time something asks for it."
                                                : "Start it again yourself when memory is fine.";
    return {"ai:" + std::to_string(server.pid),
            FreeChoice::Kind::aiServer,
            name,
            format("%@ · local AI server · %@ · %.1f GB", Notices::oneLine(server.tool), idle, server.gb),
            server.gb,
            {server.pid},
            "Stops " + name +
                " and frees the model it holds. Anything using it right now (a chat, an app, a script) loses the "
                "answer in progress. Tolvar won't start it again; " +
                again};
}

// At most three names are spelled out, so five names a to e read "a, b, c and 2 more". The id uses
// the full project path rather than the label, which keeps two folders apart even if their labels
// are the same.
FreeChoice groupChoice(const DevGroup& group) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < group.names.size() && i < 3; ++i) shown.push_back(Notices::oneLine(group.names[i]));
    std::string names;
    for (std::size_t i = 0; i < shown.size(); ++i) names += (i ? ", " : "") + shown[i];
    if (group.names.size() >= 4) names += format(" and %d more", static_cast<long long>(group.names.size() - 3));
    auto count = static_cast<long long>(group.pids.size());
    // groupByProject puts the biggest processes first, so the cut keeps those that hold the most
    // memory.
    std::vector<std::int32_t> pids(group.pids.begin(), group.pids.begin() + std::min(group.pids.size(), maxGroupPids));
    return {"dev:" + group.project,
            FreeChoice::Kind::dev,
            Notices::oneLine(StaleWork::folderLabel(group.project)),
            format("%@ · %d process%@ · %.1f GB", names, count, plural(count), group.gb),
            group.gb,
            std::move(pids),
            "Stops the dev servers and test runs in this folder, with their workers. A test run in progress is cut "
            "short; start it again when memory is fine."};
}

FreeChoice sessionChoice(const StaleItem& item) {
    return {"session:" + item.id,
            FreeChoice::Kind::session,
            Notices::oneLine(item.title),
            format("Idle %@ · %.1f GB", duration(item.idleSeconds), item.gb),
            item.gb,
            item.pids.empty() ? std::vector<std::int32_t>{item.pid} : item.pids,
            "Ends the session and what it started. Its conversation is saved; resume it later with claude --resume."};
}

// The app must have a pid, because dereferencing an empty optional is undefined. freeChoices drops
// apps without one before it calls this.
FreeChoice appChoice(const AppTotal& app) {
    std::string name = Notices::oneLine(app.name);
    return {"app:" + app.bundle,
            FreeChoice::Kind::app,
            name,
            format("%d process%@ · %.1f GB", static_cast<long long>(app.processes), plural(app.processes), app.gb),
            app.gb,
            {*app.pid},
            name + " is asked to quit the normal way, so it can ask to save. Open windows and tabs close."};
}

}  // namespace

std::vector<FreeChoice> freeChoices(const std::vector<AIServerProcess>& aiServers, const std::vector<DevGroup>& dev,
                                    const std::vector<StaleItem>& sessions, const std::vector<AppTotal>& apps,
                                    const std::vector<std::string>& skipApps) {
    std::vector<FreeChoice> out;

    // Copied so that sorting leaves the caller's list as it was. The size filter runs first, so a
    // small server never takes one of the three places.
    std::vector<AIServerProcess> servers;
    for (const auto& s : aiServers)
        if (s.gb >= minServerGB) servers.push_back(s);
    std::stable_sort(servers.begin(), servers.end(),
                     [](const AIServerProcess& a, const AIServerProcess& b) { return a.gb > b.gb; });
    for (std::size_t i = 0; i < servers.size() && i < maxServers; ++i) out.push_back(serverChoice(servers[i]));

    // Groups are taken in the order given, without sorting or a size check here; groupByProject
    // already returns them largest first and above its own minimum.
    for (std::size_t i = 0; i < dev.size() && i < maxGroups; ++i) out.push_back(groupChoice(dev[i]));

    // Counts the sessions taken, not the items seen, so stale items of another kind do not use up
    // a place.
    std::size_t sessionCount = 0;
    for (const auto& item : sessions) {
        if (sessionCount == maxSessions) break;
        if (item.kind != StaleItem::Kind::session) continue;
        out.push_back(sessionChoice(item));
        ++sessionCount;
    }

    // Skip names match anywhere in an app's name, in any case; an empty one would match every app.
    std::vector<std::string> skip;
    for (const auto& name : skipApps)
        if (!name.empty()) skip.push_back(foldCase(name));
    std::size_t appCount = 0;
    for (const auto& app : apps) {
        if (appCount == maxApps) break;
        // A skipped app does not count towards the limit, so the next one in the caller's order
        // can take its place.
        if (!app.pid || app.gb < minAppGB) continue;
        std::string name = foldCase(app.name);
        if (std::any_of(skip.begin(), skip.end(),
                        [&](const std::string& s) { return name.find(s) != std::string::npos; }))
            continue;
        out.push_back(appChoice(app));
        ++appCount;
    }
    return out;
}

std::vector<FreeChoice> refreshed(const std::vector<FreeChoice>& earlier, const std::vector<FreeChoice>& fresh) {
    // The keys are views of the ids in `fresh` and the values point into it, so the map is valid
    // only while that list stays unchanged. If an id occurs twice, the first choice with it wins.
    std::map<std::string_view, const FreeChoice*> byId;
    for (const auto& choice : fresh) byId.try_emplace(choice.id, &choice);
    std::vector<FreeChoice> out;
    // The whole fresh choice is copied, text and pids included; only the position comes from the
    // earlier list.
    for (const auto& choice : earlier)
        if (auto it = byId.find(choice.id); it != byId.end()) out.push_back(*it->second);
    return out;
}

}  // namespace tolvar
