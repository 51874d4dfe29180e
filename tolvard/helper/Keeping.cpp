/*
 * Carries out two kinds of request: keeping announced sessions and worktrees from being tidied,
 * and killing processes. Keeping turns ids into entries in the configuration, drops the items from
 * the announced lists, then saves both and rebuilds the status list from what remains. Both ways
 * of killing go through forceKill, which gives back just the processes it killed, so the callers
 * report a stop only when something was really killed.
 */
#include <algorithm>
#include <cmath>

#include "foundation/Paths.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"
#include "helper/Helper.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

namespace {
constexpr double forGoodSeconds = 3'153'600'000;  // about a hundred years
}  // namespace

// ---------------------------------------------------------------------------------------------
// Keeping what was announced for tidying soon

void Helper::keepItems(const std::vector<std::string>& ids, std::int64_t days) {
    if (ids.empty()) return;
    // With 3 days the end is now plus 259200 seconds. With 0 it is a finite date far ahead, so it
    // can be stored and compared like any other.
    double until = now().seconds + (days == 0 ? forGoodSeconds : static_cast<double>(days) * 86400);
    std::vector<std::string> titles;
    for (const auto& id : ids) {
        if (startsWith(id, "session:")) {
            // The prefix "session:" has 8 characters, so "session:abc" gives the key "abc".
            std::string key = id.substr(8);
            if (days != 0) {
                config_.agents.keepUntil[key] = until;
            } else {
                // For good, a session goes into a list without an end date, and the search keeps a
                // repeated request from adding it twice.
                auto& keep = config_.agents.keep;
                if (std::find(keep.begin(), keep.end(), key) == keep.end()) keep.push_back(key);
            }
        } else if (startsWith(id, "worktree:")) {
            // Worktrees have no such list here: 0 days stores the far end date instead.
            config_.tidy.keepUntil[id.substr(9)] = until;
        } else {
            continue;
        }
        tidySoon_.forget(id);
        std::optional<std::string> title;
        for (auto& [kind, items] : soonItems_) {
            for (const auto& item : items)
                if (!title && item.id == id) title = item.title;
            // Erased only after the title has been copied, as it is gone with the item.
            std::erase_if(items, [&](const TidySoon::Item& item) { return item.id == id; });
        }
        if (!title) {
            // The last non-empty piece of the id between colons.
            std::string trimmed = id.substr(0, id.find_last_not_of(':') + 1);
            // For an id no longer announced: "session:abc:" is trimmed to "session:abc" and named
            // "abc".
            title = trimmed.substr(trimmed.find_last_of(':') + 1);
        }
        titles.push_back(*title);
    }
    double t = now().seconds;
    // Entries whose time has come are dropped on each keep, so they don't pile up in the saved
    // settings.
    std::erase_if(config_.agents.keepUntil, [&](const auto& entry) { return entry.second <= t; });
    std::erase_if(config_.tidy.keepUntil, [&](const auto& entry) { return entry.second <= t; });
    saveConfig();
    saveTidySoon();
    status_.tidySoon = tidySoonList();

    // At most four titles are named: with six, the text ends in "and 2 more".
    std::vector<std::string> named(titles.begin(), titles.begin() + std::min<size_t>(titles.size(), 4));
    std::string text = "Kept " + joined(named, ", ");
    if (titles.size() >= 5) text += " and " + std::to_string(titles.size() - 4) + " more";
    text += days == 0 ? std::string(" for good") : " for " + std::to_string(days) + " days";
    logEvent(Event::Level::info, text + " (asked from " + asker_ + ")");
}

void Helper::onKeepFor(const Command& c) { keepItems({c.text}, c.number); }

void Helper::onKeepAllSoon(const Command& c) {
    // The ids are copied out first because keepItems erases from soonItems_ while it works.
    std::vector<std::string> ids;
    for (const auto& [kind, items] : soonItems_)
        for (const auto& item : items) ids.push_back(item.id);
    keepItems(ids, c.number);
}

// ---------------------------------------------------------------------------------------------
// Force-stopping a stop that is stuck

void Helper::forceStop(std::int32_t pid) {
    auto stuck = stops_.stuck();
    bool held = std::any_of(stuck.begin(), stuck.end(), [&](const auto& stop) { return stop.pids.contains(pid); });
    if (!held) return;
    // Takes the whole stop off the list, so all its processes are killed, not just the pid asked
    // about.
    auto stop = stops_.remove(pid);
    if (!stop) return;
    auto killed = forceKill(stop->pids);
    if (!killed.empty()) {
        // Whole minutes, rounded down but at least 1: 150 seconds gives 2, 40 seconds gives 1.
        auto minutes = std::max<long long>(1, static_cast<long long>(floorOf((now() - stop->asked) / 60)));
        noteStopped(stop->name,
                    "force-stopped by you from Tolvar: still running " + std::to_string(minutes) +
                        " min after being asked to stop (" + stop->reason + "); what it was doing is lost",
                    std::nullopt);
        logEvent(Event::Level::info, "Force-stopped " + stop->name + ", still running " + std::to_string(minutes) +
                                         " min after being asked to stop");
    }
    // Runs even when nothing was killed, since the stop has already left the list.
    pendingStopsStep();
}

std::map<std::int32_t, std::uint64_t> Helper::forceKill(const std::map<std::int32_t, std::uint64_t>& pids) {
    std::map<std::int32_t, std::uint64_t> killed;
    // The seam checks once more that each pid still names the process asked to stop, so a pid
    // taken by another process since is never signalled.
    for (const auto& [pid, start] : pids)
        if (!isDesktopPart(pid) && stillSame(pid, start) && control_->kill(ProcessRef{pid, start}))
            killed.emplace(pid, start);
    return killed;
}

void Helper::forceQuitApp(const ProcessRef& app, const std::string& name, bool notResponding,
                          const std::string& asker) {
    const std::string what = Notices::oneLine(name);
    // The seam checks once more that the pid still names the app asked about.
    if (forceKill({{app.pid, app.start}}).empty()) {
        logEvent(Event::Level::info, "Didn't force quit " + what + " (asked from " + asker +
                                         "): it has ended, or its pid now names another program");
        return;
    }
    noteStopped(name, "force quit by you from " + asker + (notResponding ? " after it stopped responding" : ""));
    logEvent(Event::Level::info, "Force quit " + what + (notResponding ? ", which had stopped responding," : "") +
                                     " as asked from " + asker + "; anything unsaved in it is lost");
}

void Helper::onForceStop(const Command& c) { forceStop(c.pid); }

}  // namespace tolvar
