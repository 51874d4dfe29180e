/*
 * Frees memory when the user asks, first by carrying out a freeze plan with the strongest
 * settings, and if that changes nothing by offering programs to stop. The offer is kept in
 * status_.freeChoices with its time and the start time of each process, so a later answer can be
 * held against the very processes that were offered. The stop methods choose what may be
 * signalled, ask it to end, note the stop, take the choice off the offer and hand the rest to a
 * pending stop. Nothing is noted or dropped when no process could be asked.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "apps/RunningApps.hpp"
#include "foundation/EnumText.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "platform/UserHome.hpp"
#include "relief/AppTotal.hpp"
#include "relief/DevGroup.hpp"
#include "relief/FreezePlan.hpp"
#include "relief/StaleWork.hpp"
#include "relief/StopChoices.hpp"
#include "relief/StrugglingMenu.hpp"
#include "sampling/ProcessFacts.hpp"

namespace tolvar {

namespace {

// Short process names of logins, terminals and editors: stopping one would end the user's work.
const std::set<std::string>& terminalsAndEditors() {
    // Compared whole and in exact case with the short process name, unlike the name lists from the
    // settings, which match on a part. An editor under another name needs an entry of its own.
    static const std::set<std::string> names{"login",       "sshd", "ssh",  "tmux",  "screen",
                                             "mosh-server", "vim",  "nvim", "emacs", "launchd"};
    return names;
}

// Looks for each part inside the name, not the other way round: a protected "post" also covers
// "postgres". An empty list protects nothing.
bool containsAny(const std::string& name, const std::vector<std::string>& parts) {
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return containsIgnoringCase(name, p); });
}

// A service's name as typed after `tolvar stop`: quoted when it holds more than letters, digits
// and "-_.", left out of the quotes' reach when it holds what a shell would still expand.
std::string typedName(const std::string& name) {
    // The cast matters for names with accents or other non-ASCII letters: their bytes can be
    // negative as char, and isalnum is undefined for such values. An empty name isn't plain, so it
    // comes out as a pair of quotes.
    bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
    if (plain) return name;
    // These characters keep a meaning inside double quotes, so the name is replaced by a
    // placeholder. For example my-api stays as it is, my api becomes "my api", and a$b becomes
    // NAME.
    if (name.find_first_of("\"$`\\!") != std::string::npos) return "NAME";
    return "\"" + name + "\"";
}

// The choices on show without those of a kind the test picks.
void dropChoices(std::optional<FreeChoices>& shown, FreeChoice::Kind kind,
                 const std::function<bool(const FreeChoice&)>& picked) {
    // Removing the last choice leaves an empty offer with its time, not an absent one;
    // refreshFreeChoices then leaves it alone instead of filling it again.
    if (!shown) return;
    std::erase_if(shown->choices, [&](const FreeChoice& c) { return c.kind == kind && picked(c); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free memory now

void Helper::freeMemoryNow() {
    // Copied before anything is stopped, so the closing sentence gives the figures at the time of
    // the request.
    MemoryPressure pressure = status_.system.memoryPressure;
    double swap = status_.system.swapUsedGB;
    // The user asked: the plan may stop idle servers and shut devices down whatever the settings.
    Config strongest = config_;
    // Only this copy is changed; the user's settings in config_ stay as they are for the regular
    // steps.
    strongest.freeze.enabled = true;
    strongest.freeze.stopIdle = true;
    strongest.devices.stopIdle = true;
    std::set<std::int32_t> slowed;
    for (const auto& entry : slowedNow_) slowed.insert(entry.first);
    // The risk is given as high whatever the measured pressure, because the request itself is the
    // reason to act. Desktop parts are taken out of the memory list first, so the plan can't name
    // one as an app to quit.
    FreezePlan plan = planFreeze(FreezeRisk::high, {}, status_.tools, status_.devices,
                                 withoutDesktop(status_.topMemory), slowed, strongest);
    auto actions = carryOutFreezePlan(plan, "you asked to free memory", true);

    std::string text;
    if (!actions.empty()) {
        // After something was stopped, an earlier offer no longer describes what runs. Dropping it
        // also means that a late answer to it is refused in onStopWork.
        status_.freeChoices.reset();
        text = "Tolvar " + joined(actions, "; ") + ".";
        if (!plan.suggest.empty()) {
            std::vector<std::string> apps;
            for (const auto& program : plan.suggest) apps.push_back(format("%@ (%.1f GB)", program.name, program.gb));
            text += " The biggest apps are " + joined(apps, " and ") + "; save your work and quit one to free more.";
        }
    } else {
        auto choices = buildFreeChoices();
        // The time set here starts the period in which the offer can be answered and refreshed.
        status_.freeChoices = FreeChoices{now(), choices};
        text = "Tolvar has already done all it safely can.";
        text += freeMoreText(choices);
    }
    text += format(" Memory pressure is %@, swap %.1f GB.", enumText(pressure), swap);
    logEvent(Event::Level::alert, text);
}

std::string Helper::freeMoreText(const std::vector<FreeChoice>& choices) const {
    if (choices.empty()) return {};
    // The min keeps the end iterator inside the list when there are fewer than three choices.
    std::vector<FreeChoice> first(choices.begin(), choices.begin() + std::min<size_t>(choices.size(), 3));
    // The menu lists only some kinds: it is named only while a panel shows it, and only for those.
    std::set<std::string> listed;
    // Without a panel on show the set stays empty, so no choice is described as being in the menu.
    if (trayShown_)
        for (const auto& choice : StrugglingMenu::stops(FreeChoices{now(), choices}, now())) listed.insert(choice.id);
    auto shown = [](const FreeChoice& c) { return format("%@ (%.1f GB)", c.title, c.gb); };
    // One sentence is enough when the menu has them all. The early return for an empty list
    // matters here, since all_of is true for an empty range.
    if (std::all_of(first.begin(), first.end(), [&](const FreeChoice& c) { return listed.contains(c.id); })) {
        std::vector<std::string> names;
        for (const auto& choice : first) names.push_back(shown(choice));
        return " To free more, choose what to stop in Tolvar's menu → Free Memory Now: " + joined(names, ", ") + ".";
    }
    // Otherwise each with the way that exists for it: the menu, a request, or quitting it.
    std::vector<std::string> ways;
    bool requests = false;
    for (const auto& choice : first) {
        std::optional<Command> request;
        // A choice can be without pids, because buildFreeChoices drops processes that have ended.
        // It then gets no request, which also keeps front() from being called on an empty vector.
        if (!choice.pids.empty()) {
            switch (choice.kind) {
                // Project work is a group, so its request carries all the pids; an AI server or a
                // session is named by its first pid alone.
                case FreeChoice::Kind::dev: request = Command::stopWork(choice.pids); break;
                case FreeChoice::Kind::aiServer: request = Command::stopAIServer(choice.pids.front()); break;
                case FreeChoice::Kind::session: request = Command::stopSession(choice.pids.front()); break;
                case FreeChoice::Kind::app: break;
            }
        }
        // The menu comes first, then quitting for an app, then a request file, and last a hint to
        // look further. With A in the menu and B an app, the text reads "stop A (1.2 GB) in
        // Tolvar's menu → Free Memory Now, or quit B (0.9 GB) once its work is saved".
        if (listed.contains(choice.id))
            ways.push_back("stop " + shown(choice) + " in Tolvar's menu → Free Memory Now");
        else if (choice.kind == FreeChoice::Kind::app)
            ways.push_back("quit " + shown(choice) + " once its work is saved");
        else if (request) {
            ways.push_back("stop " + shown(choice) + " with the request " + request->fileName());
            requests = true;
        } else
            ways.push_back("stop " + shown(choice) + " (`tolvar why` shows what holds memory)");
    }
    std::string text = " To free more, " + joined(ways, ", or ") + ".";
    if (requests) text += " A request is a file of that name in " + Paths::tilde(Paths::commands()) + ".";
    return text;
}

void Helper::freeMemoryFromMenu() {
    // Its answer is logged as an event, and the front of the list is read right after as that
    // answer. Logging anything in between would show the wrong text.
    freeMemoryNow();
    // Asked for by hand: the answer shows whatever the notification setting says.
    if (notify && !status_.events.empty())
        notify(status_.events.front().text, false, NoticeKind::summary, std::nullopt);
    publishIfChanged();
}

// Gathers candidates from four sources: project processes, apps, AI servers and idle sessions.
// Each source has its own filters, so a rule added to one doesn't hold for the others.
std::vector<FreeChoice> Helper::buildFreeChoices() {
    const std::string home = userHome();
    // Services are stopped by name with their own command, so neither their main pid nor their
    // other pids may turn up as project work.
    std::set<std::int32_t> servicePids;
    for (const auto& service : status_.services) {
        if (service.pid) servicePids.insert(*service.pid);
        servicePids.insert(service.otherPids.begin(), service.otherPids.end());
    }
    // The agents' protected names are added for project work only; apps and AI servers are held
    // against calm.never alone.
    std::vector<std::string> protect = config_.calm.never;
    protect.insert(protect.end(), config_.agents.protect.begin(), config_.agents.protect.end());

    // Many processes share a folder, so each folder is searched upwards once. A folder without a
    // project is remembered too, as an empty value, and isn't searched again.
    std::map<std::string, std::optional<std::string>> roots;  // folder -> project, for this call
    auto isRoot = [](const std::string& folder) { return fileInfo(folder + "/.git", false).has_value(); };
    std::vector<DevProcess> dev;
    for (const auto& row : scanner_.lastPass()) {
        // The cheap tests come first, since the folder look-up further down is made per process. A
        // row of 0.04 GB is passed over here without any look-up.
        if (row.gb < 0.05 || servicePids.contains(row.pid) || isUntouchable(row.pid)) continue;
        const ProcessIdentity& id = scanner_.identity(row.pid);
        // Known tools are left out entirely, including AI servers, which isUntouchable lets
        // through; those are gathered in a pass of their own below.
        if (id.tool || containsAny(id.name, protect)) continue;
        // Only what the helper may stop is offered: choosing another user's program would do nothing.
        if (!mayActOn(row.pid)) continue;
        auto folder = currentDirectory(row.pid);
        if (!folder) continue;
        auto root = roots.find(*folder);
        if (root == roots.end()) root = roots.emplace(*folder, projectRoot(*folder, home, isRoot)).first;
        if (!root->second) continue;
        dev.push_back(DevProcess{row.pid, id.name, row.gb, *root->second});
    }

    // An app that holds a part of the desktop (the notification server with a desktop entry) is
    // never offered: quitting it would take that part away.
    std::set<std::string> desktopApps;
    std::vector<AppTotal::Row> processes;
    for (const auto& row : scanner_.lastPass()) {
        // The path is needed before the desktop test, because a desktop part's bundle is
        // remembered by it. The part's own memory is not added to any app.
        std::string path = executablePath(row.pid);
        if (isDesktopPart(row.pid)) {
            if (auto bundle = appBundle(path)) desktopApps.insert(bundle->path);
            continue;
        }
        processes.push_back(AppTotal::Row{row.pid, row.gb, path});
    }
    std::map<std::string, std::int32_t> appPids;
    // emplace keeps the first pid found for a bundle, so a second running copy of the same app
    // doesn't replace it.
    for (const auto& app : RunningApps::shared().all())
        if (!isDesktopPart(app.pid)) appPids.emplace(app.bundlePath, app.pid);
    auto apps = totalsByApp(processes, appPids);
    // One desktop part is enough to take out the whole app, even when its other processes have
    // nothing to do with the desktop.
    std::erase_if(apps, [&](const AppTotal& app) { return desktopApps.contains(app.bundle); });

    std::map<std::string, double> toolIdle;
    for (const auto& tool : status_.tools) toolIdle[tool.name] = tool.idleSeconds;
    std::vector<AIServerProcess> servers;
    for (const auto& row : scanner_.lastPass()) {
        if (row.gb < 0.5) continue;
        const ProcessIdentity& id = scanner_.identity(row.pid);
        // A server that is itself an app is left to the app totals, so the same memory isn't
        // offered twice.
        if (!id.tool || id.tool->kind != ToolKind::aiServer || id.isApp || containsAny(id.name, config_.calm.never))
            continue;
        if (!mayActOn(row.pid)) continue;
        // A server whose tool has no entry in the status counts as idle for 0 seconds, so a
        // missing figure never makes it look long unused.
        auto idle = toolIdle.find(id.tool->name);
        servers.push_back(
            AIServerProcess{row.pid, id.name, id.tool->name, row.gb, idle == toolIdle.end() ? 0 : idle->second});
    }

    // Coding agents are offered as sessions, so they are kept out of the app choices.
    std::vector<std::string> skipApps = config_.calm.never;
    for (const auto& tool : KnownTools::all())
        if (tool.kind == ToolKind::agent) skipApps.push_back(tool.name);
    skipApps.push_back("Claude");
    std::vector<StaleItem> sessions = status_.stale;
    // Other kinds of stale item pass through unchanged. A session goes if even one of its
    // processes is not the helper's to stop, since it could then be ended only in part.
    std::erase_if(sessions, [&](const StaleItem& item) {
        if (item.kind != StaleItem::Kind::session) return false;
        return !mayActOn(item.pid) ||
               !std::all_of(item.pids.begin(), item.pids.end(), [&](std::int32_t pid) { return mayActOn(pid); });
    });
    auto choices = freeChoices(servers, groupByProject(dev, 0.3), sessions, apps, skipApps);
    // Each process as it is now: an answer given later acts only on these very processes.
    for (auto& choice : choices) {
        // Both lists are filled together and must keep the same order: starts[i] belongs to
        // pids[i]. If pids are 10, 11 and 12 and 11 has ended, the choice keeps 10 and 12 with
        // their two start times.
        std::vector<std::int32_t> pids;
        std::vector<std::uint64_t> starts;
        for (auto pid : choice.pids)
            if (auto process = control_->identify(pid)) {
                pids.push_back(pid);
                starts.push_back(process->start);
            }
        choice.pids = std::move(pids);
        choice.starts = std::move(starts);
    }
    return choices;
}

void Helper::refreshFreeChoices() {
    auto& shown = status_.freeChoices;
    if (!shown || shown->choices.empty() || now() - shown->at >= FreeChoices::freshSeconds) return;
    // Only the choices are renewed, not the time of the offer. An offer therefore runs out
    // freshSeconds after it was first made, however often it is refreshed.
    shown->choices = refreshed(shown->choices, buildFreeChoices());
}

// Guards project work both when it is offered and when it is stopped. Known tools are refused
// except AI servers, which have a stop method of their own.
bool Helper::isUntouchable(std::int32_t pid) {
    if (pid == ::getpid() || isDesktopPart(pid)) return true;
    const ProcessIdentity& id = scanner_.identity(pid);
    if (id.isApp) return true;
    if (isSessionProcess(id.tool, false)) return true;
    if (id.tool && id.tool->kind != ToolKind::aiServer) return true;
    return terminalsAndEditors().contains(scanner_.shortName(pid));
}

// ---------------------------------------------------------------------------------------------
// Stopping what the user picked

void Helper::stopWork(const std::vector<std::int32_t>& pids) {
    // The same test serves twice, once to choose the processes and again in stopChosen, so both go
    // by one rule.
    auto untouchable = [this](std::int32_t pid) { return isUntouchable(pid); };
    auto work = StopChoices::work(pids, untouchable, [this](std::int32_t pid) { return scanner_.identity(pid).name; });
    std::optional<std::string> label;
    // The folder is read before anything is stopped, because the system no longer tells it for a
    // process that has ended.
    if (!work.pids.empty())
        if (auto folder = currentDirectory(work.pids.front())) label = StaleWork::folderLabel(*folder);
    auto signalled = stopChosen(work.pids, untouchable);
    if (signalled.empty()) return;

    std::string what = StopChoices::workText(work.names, label);
    noteStopped(what, "stopped from Tolvar's Free memory now, " + askedWhile(), std::nullopt);
    // Compares with the pids asked for, not only those signalled, and one in common is enough:
    // with a choice of 10 and 11, a request for 11 takes the whole choice away.
    dropChoices(status_.freeChoices, FreeChoice::Kind::dev, [&](const FreeChoice& c) {
        return std::any_of(c.pids.begin(), c.pids.end(),
                           [&](std::int32_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); });
    });
    addPendingStop(signalled, what, "chosen in Free memory now", "Stopped " + what + " (asked from " + asker_ + ")",
                   false);
}

void Helper::stopAIServer(std::int32_t pid) {
    if (pid == ::getpid()) return;
    const ProcessIdentity& id = scanner_.identity(pid);
    // Checked again here even though the choice was built with the same test, because the pid
    // comes from a request and may name anything.
    if (!id.tool || id.tool->kind != ToolKind::aiServer || id.isApp) return;
    // Already asked and still finishing: its follow-up goes on as it is.
    if (stops_.holds(pid)) return;
    // Stays 0 if the last pass didn't see the process; the stop goes on and the texts then say 0.0
    // GB.
    double gb = 0;
    for (const auto& row : scanner_.lastPass())
        if (row.pid == pid) gb = row.gb;
    // Looked up before the process is asked to stop, while what started it can still be found.
    Program program = programFor(pid, gb, 0);
    auto starts = askToStop({pid});
    if (starts.empty()) return;
    noteStopped(id.name,
                format("a local AI server (%@) holding %.1f GB, stopped from Tolvar's Free memory now, %@",
                       id.tool->name, gb, askedWhile()),
                program.startedBy);
    dropChoices(status_.freeChoices, FreeChoice::Kind::aiServer,
                [&](const FreeChoice& c) { return c.pids == std::vector<std::int32_t>{pid}; });
    addPendingStop(starts, id.name, format("a local AI server holding %.1f GB, chosen in Free memory now", gb),
                   format("Stopped %@ (local AI server, %.1f GB)", id.name, gb), false);
}

void Helper::stopSession(std::int32_t pid) {
    const ProcessIdentity& id = scanner_.identity(pid);
    // The kind is tested before anything is signalled, so a request with the pid of some other
    // program ends here without effect.
    if (!isSessionProcess(id.tool, id.isApp)) return;
    if (stops_.holds(pid)) return;
    auto starts = askToStop({pid});
    if (starts.empty()) return;
    std::string label = id.tool ? id.tool->name : id.name;
    std::string what = label + " session";
    if (auto folder = currentDirectory(pid)) what += " in " + StaleWork::folderLabel(*folder);
    noteStopped(what, "idle coding session stopped from Tolvar, asked from " + asker_, std::nullopt);
    // A session item goes once the last of its processes is stopped.
    std::erase_if(status_.stale, [&](StaleItem& item) {
        // The test changes the item as well: the pid is taken out of every stale item, whatever
        // its kind. A session with pids 20 and 21 loses 20 on the first stop and is removed on the
        // second. Requiring that it had the pid spares a session whose list was empty already.
        bool had = std::erase(item.pids, pid) > 0;
        return had && item.kind == StaleItem::Kind::session && item.pids.empty();
    });
    dropChoices(status_.freeChoices, FreeChoice::Kind::session,
                [&](const FreeChoice& c) { return c.pids == std::vector<std::int32_t>{pid}; });
    addPendingStop(starts, label + " session", "an idle coding session, stopped by you",
                   "Stopped an idle coding session (pid " + std::to_string(pid) + "); its conversation is saved",
                   false);
}

void Helper::onFreeNow(const Command&) { freeMemoryNow(); }
// Keeps the pids that still belong to the processes offered, told by their start times, as the
// system can give a freed pid to a new program.
std::vector<std::int32_t> Helper::stillOffered(const std::vector<std::int32_t>& pids,
                                               const std::vector<std::uint64_t>& starts) {
    if (starts.empty()) return pids;  // a request from the spool names processes as they are now
    // With lists of different lengths no start can be matched to its pid for certain, so nothing
    // is accepted.
    if (starts.size() != pids.size()) return {};
    std::vector<std::int32_t> same;
    for (size_t i = 0; i < pids.size(); ++i)
        if (stillSame(pids[i], starts[i])) same.push_back(pids[i]);
    return same;
}

void Helper::onStopWork(const Command& c) {
    // Only the very processes offered in the last five minutes, never a service Tolvar runs: a pid
    // from the spool alone could name anything of the user's.
    const Date t = now();
    std::vector<std::int32_t> chosen;
    // Each pid is judged alone: a refused one is logged with its reason and the others go ahead.
    for (size_t i = 0; i < c.pids.size(); ++i) {
        const std::int32_t pid = c.pids[i];
        // The start time comes from the helper's own offer, so a request can't make a pid
        // acceptable by bringing a start time of its own.
        std::optional<std::uint64_t> offered = StrugglingMenu::offeredDevStart(status_.freeChoices, pid, t);
        std::string why;
        // The service test comes first because its answer tells the user what to do instead. After
        // that, start times in the request must equal the offered ones if there is one per pid,
        // and the live process must match in any case: offered 500 and asked 500, but running
        // since 700, is refused.
        if (auto service = serviceOwning(pid))
            why = "it belongs to " + *service + ", a service Tolvar runs (`tolvar stop " + typedName(*service) +
                  "` stops it)";
        else if (!offered)
            why = "it wasn't offered in Free memory now in the last 5 minutes";
        else if ((c.starts.size() == c.pids.size() && c.starts[i] != *offered) || !stillSame(pid, *offered))
            why = "the program offered has ended since, and the pid may belong to another program now";
        if (why.empty()) {
            chosen.push_back(pid);
            continue;
        }
        logEvent(Event::Level::info, "Didn't stop pid " + std::to_string(pid) + " (asked from " + asker_ + "): " + why);
    }
    // All accepted pids go in one call, which gives one note and one follow-up for the request.
    if (!chosen.empty()) stopWork(chosen);
}

std::string Helper::askedWhile() const {
    std::string text = "asked from " + asker_;
    // A time of zero means no round has been taken in yet, so the pressure in the reading would be
    // a starting value and not a measurement.
    if (round_.at.seconds <= 0) return text + ", before Tolvar had read memory";
    switch (round_.reading.memoryPressure) {
        case MemoryPressure::critical: return text + " while memory was critically low";
        case MemoryPressure::warning: return text + " while memory was tight";
        case MemoryPressure::normal: return text + " while memory was not tight";
    }
    return text;
}

void Helper::onStopAIServer(const Command& c) {
    // An empty answer means the start time no longer fits. A request without start times passes
    // this point, and stopAIServer still tests that the pid is an AI server.
    if (stillOffered({c.pid}, c.starts).empty()) {
        logEvent(Event::Level::info, "Didn't stop the AI server: it has ended since it was offered, and pid " +
                                         std::to_string(c.pid) + " may belong to another program now");
        return;
    }
    stopAIServer(c.pid);
}
void Helper::onStopSession(const Command& c) { stopSession(c.pid); }

}  // namespace tolvar
