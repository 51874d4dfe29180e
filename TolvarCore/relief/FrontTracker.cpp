/*
 * Holds last-in-front times in two maps, one per process and one per window. Data enters through
 * front, which stamps what is in front, and present, which adds, prunes and retitles entries to
 * match a listing. appIdle and windowsOf read the result without changing it.
 */
#include "relief/FrontTracker.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

void to_json(json& j, const WindowKey& key) { writeFields(j, key); }
void from_json(const json& j, WindowKey& key) { readFields(j, key); }

void FrontTracker::front(std::int32_t app, const std::optional<WindowKey>& window, const std::string& title, Date now) {
    appSeen[app] = now;
    if (window) windows[*window] = Window{title, now};
}

void FrontTracker::present(const std::set<std::int32_t>& apps,
                           const std::map<std::int32_t, std::vector<OpenWindow>>& open, Date now) {
    // try_emplace leaves a known pid's date alone, so only a new pid starts at now.
    for (auto pid : apps) appSeen.try_emplace(pid, now);
    std::erase_if(appSeen, [&](const auto& entry) { return !apps.contains(entry.first); });
    std::erase_if(windows, [&](const auto& entry) { return !apps.contains(entry.first.pid); });

    for (const auto& entryOpen : open) {
        const auto& [pid, list] = entryOpen;
        // An app listed with no windows gives an empty id set, so its tracked windows are all
        // dropped below.
        std::set<std::uint64_t> ids;
        for (const auto& w : list) ids.insert(w.id);
        // A lambda capturing a structured binding is C++20 that not every compiler takes yet.
        std::erase_if(windows, [&, appPid = pid](const auto& entry) {
            return entry.first.pid == appPid && !ids.contains(entry.first.id);
        });
        for (const auto& w : list) {
            auto [it, added] = windows.try_emplace(WindowKey{pid, w.id}, Window{w.title, now});
            if (!added && !w.title.empty()) it->second.title = w.title;
        }
    }
}

void FrontTracker::forgetTitles() {
    for (auto& [key, window] : windows) window.title.clear();
}

double FrontTracker::appIdle(std::int32_t pid, Date now) const {
    if (!hasSource) return 0;
    auto it = appSeen.find(pid);
    return it == appSeen.end() ? 0 : now - it->second;
}

std::vector<std::pair<WindowKey, FrontTracker::Window>> FrontTracker::windowsOf(std::int32_t pid) const {
    std::vector<std::pair<WindowKey, Window>> out;
    // Keys sort by pid, then by unsigned id, so {pid, 0} is the smallest key this pid can have and
    // the walk starts at its first window.
    for (auto it = windows.lower_bound(WindowKey{pid, 0}); it != windows.end() && it->first.pid == pid; ++it)
        out.emplace_back(it->first, it->second);
    return out;
}

}  // namespace tolvar
