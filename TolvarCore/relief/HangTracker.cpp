/*
 * Turns successive sets of unresponsive pids into one-time hung and recovered events. Each update
 * first drops the pids that are no longer stuck, then starts or checks the clock of those that
 * are; the queries read what it left.
 */
#include "relief/HangTracker.hpp"

namespace tolvar {

HangTracker::Changes HangTracker::update(const std::set<std::int32_t>& stuckNow, double after, Date now) {
    Changes changes;
    for (auto it = since.begin(); it != since.end();) {
        if (stuckNow.contains(it->first)) {
            ++it;
            continue;
        }
        // erase returns how many it removed, so an app that recovers before it was reported leaves
        // without an event.
        if (reported.erase(it->first) > 0) changes.recovered.push_back(it->first);
        it = since.erase(it);
    }
    for (std::int32_t pid : stuckNow) {
        // The first sighting's date is kept across updates; with after at 0 an app is reported at
        // that first check.
        Date start = since.try_emplace(pid, now).first->second;
        if (now - start >= after && !reported.contains(pid)) {
            reported.insert(pid);
            changes.hung.push_back(pid);
        }
    }
    // Both walks run over ordered containers, so the lists come out in ascending pid order.
    return changes;
}

std::optional<double> HangTracker::stuckFor(std::int32_t pid, Date now) const {
    auto it = since.find(pid);
    if (it == since.end()) return std::nullopt;
    return now - it->second;
}

std::vector<std::int32_t> HangTracker::stuck() const { return {reported.begin(), reported.end()}; }

std::set<std::int32_t> HangTracker::watching() const {
    std::set<std::int32_t> all = reported;
    for (const auto& [pid, start] : since) all.insert(pid);
    return all;
}

}  // namespace tolvar
