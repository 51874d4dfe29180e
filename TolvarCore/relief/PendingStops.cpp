/*
 * Keeps the list of stops that were asked for and turns the passing of time into messages for the
 * user. A request enters through add, and each check drops the processes that have ended, then
 * reports a stop whose state changed. The finishing and stuck flags on each entry are what keep a
 * stage from being told twice. A forced stop takes its entry out through remove, so later checks
 * no longer see it.
 */
#include "relief/PendingStops.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

void PendingStops::add(std::map<std::int32_t, std::uint64_t> pids, std::string name, std::string reason,
                       std::string said, bool alert, Date at) {
    if (pids.empty()) return;
    // One shared pid is enough to drop the older entry whole, with its age and flags, so no pid is
    // ever held by two entries added here. The start times are not compared.
    std::erase_if(stops, [&](const Stop& s) {
        return std::any_of(s.pids.begin(), s.pids.end(), [&](const auto& p) { return pids.contains(p.first); });
    });
    Stop stop;
    stop.pids = std::move(pids);
    stop.name = std::move(name);
    stop.reason = std::move(reason);
    stop.said = std::move(said);
    stop.alert = alert;
    stop.asked = at;
    stops.push_back(std::move(stop));
}

std::vector<PendingStops::Outcome> PendingStops::check(const Alive& alive, Date now) {
    std::vector<Outcome> outcomes;
    std::vector<Stop> kept;
    kept.reserve(stops.size());
    for (Stop& stop : stops) {
        // The start time goes along with the pid so that a reused pid does not count as the old
        // process.
        std::erase_if(stop.pids, [&](const auto& p) { return !alive(p.first, p.second); });
        double elapsed = now - stop.asked;
        if (stop.pids.empty()) {
            // The flag decides, not the elapsed time: a program that ended after 8 seconds with no
            // check in between counts as stopped, not as stopped late. The stop handed out has no
            // pids left, so its id() is 0.
            if (stop.finishing)
                outcomes.push_back({Outcome::Kind::stoppedLate, stop, elapsed});
            else
                outcomes.push_back({Outcome::Kind::stopped, stop, 0});
            continue;
        }
        // Tested before the shorter limit, so a first check at 70 seconds reports stuck at once
        // and skips the finishing message.
        if (elapsed >= stuckAfter && !stop.stuck) {
            stop.stuck = true;
            // Without this the next check would fall into the branch below and report finishing
            // after stuck.
            stop.finishing = true;
            outcomes.push_back({Outcome::Kind::stuck, stop, 0});
        } else if (elapsed >= finishingAfter && !stop.finishing) {
            stop.finishing = true;
            outcomes.push_back({Outcome::Kind::finishing, stop, 0});
        }
        // The outcomes above hold copies, so the entry can be moved only now, after they were
        // made.
        kept.push_back(std::move(stop));
    }
    stops = std::move(kept);
    return outcomes;
}

std::optional<PendingStops::Stop> PendingStops::remove(std::int32_t pid) {
    auto it = std::find_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.pids.contains(pid); });
    if (it == stops.end()) return std::nullopt;
    Stop stop = std::move(*it);
    stops.erase(it);
    return stop;
}

bool PendingStops::holds(std::int32_t pid) const {
    return std::any_of(stops.begin(), stops.end(), [&](const Stop& s) { return s.pids.contains(pid); });
}

std::vector<PendingStops::Stop> PendingStops::stuck() const {
    std::vector<Stop> result;
    for (const Stop& s : stops)
        if (s.stuck) result.push_back(s);
    return result;
}

std::vector<StoppingProgram> PendingStops::stoppingRows() const {
    std::vector<StoppingProgram> rows;
    for (const Stop& s : stops)
        if (s.stuck) rows.push_back({s.id(), s.name, s.asked});
    return rows;
}

std::string PendingStops::finishingText(const Stop& stop) {
    return "Asked " + stop.name + " to stop (" + stop.reason +
           "). It's finishing its current work first, which can take minutes when much of it is in swap; "
           "Tolvar says when it has stopped.";
}

// Seconds are used below 90, whole minutes from there: 89.6 reads "90 s", and 90 is 1.5 minutes,
// which reads "2 min".
std::string PendingStops::stoppedLateText(const Stop& stop, double seconds) {
    // Halves round away from zero, as std::round does.
    std::string duration =
        seconds < 90 ? format("%.0f s", roundAway(seconds)) : format("%.0f min", roundAway(seconds / 60));
    return stop.name + " has stopped, after " + duration + " finishing its work.";
}

std::string PendingStops::stuckText(const Stop& stop) {
    return stop.name +
           " still hasn't stopped a minute after being asked: it's finishing its work, or waiting on the disk while "
           "memory is short. It ends on its own once done. Forcing it to stop ends it now, and whatever it was doing "
           "is lost.";
}

}  // namespace tolvar
