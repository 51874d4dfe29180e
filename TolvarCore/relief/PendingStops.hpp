#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "relief/StoppingProgram.hpp"

namespace tolvar {

// Remembers each request to stop a program until every process of it has ended, and tells at
// each check what changed: stopped, still finishing, stopped late or stuck.
struct PendingStops {
    static constexpr double finishingAfter = 5;  // seconds
    static constexpr double stuckAfter = 60;     // seconds

    struct Stop {
        std::map<std::int32_t, std::uint64_t> pids;  // pid -> start time (its identity)
        std::string name;                            // as told to the user
        std::string reason;                          // used inside a sentence
        std::string said;                            // logged when it stops in time; may be empty
        bool alert = false;                          // log as alerts rather than plain events
        Date asked;
        bool finishing = false;
        bool stuck = false;

        // The lowest pid, or 0 when none is left.
        std::int32_t id() const { return pids.empty() ? 0 : pids.begin()->first; }
        bool operator==(const Stop&) const = default;
    };

    struct Outcome {
        enum class Kind { stopped, finishing, stoppedLate, stuck };
        Kind kind = Kind::stopped;
        Stop stop;
        double seconds = 0;  // only for stoppedLate: seconds since the stop was asked
        bool operator==(const Outcome&) const = default;
    };

    using Alive = std::function<bool(std::int32_t pid, std::uint64_t start)>;

    std::vector<Stop> stops;  // in the order asked

    // Replaces any pending stop that shares a pid with the new one; an empty pids does nothing.
    void add(std::map<std::int32_t, std::uint64_t> pids, std::string name, std::string reason, std::string said,
             bool alert, Date at);

    // alive answers whether that very process (pid and start time) still runs.
    std::vector<Outcome> check(const Alive& alive, Date now);

    // Takes out and returns the stop holding the pid (for a forced stop).
    std::optional<Stop> remove(std::int32_t pid);

    // Whether a pending stop holds the pid: a program already asked to stop and still finishing
    // is not asked again, so its stop keeps its age and goes on to stuck.
    bool holds(std::int32_t pid) const;

    // The stops reported as stuck, in order.
    std::vector<Stop> stuck() const;

    // One status row per stuck stop (its id, name and when it was asked), in order.
    std::vector<StoppingProgram> stoppingRows() const;

    static std::string finishingText(const Stop& stop);
    static std::string stoppedLateText(const Stop& stop, double seconds);
    static std::string stuckText(const Stop& stop);
};

}  // namespace tolvar
