#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Date.hpp"

namespace tolvar {

struct Status;
struct Command;
struct Event;

// The command-line tool's answers, built from the helper's status record. The texts are pure
// functions of a record; finding a current record and asking the helper for something only read
// "status.json" and leave request files in "commands".
namespace Answers {

inline constexpr std::string_view notRunning =
    "Tolvar isn't running. Start it with systemctl --user start tolvar where its unit is installed, or with "
    "./scripts/start.";

// What `ask` says when the helper has not reported within its wait.
inline constexpr std::string_view askedLater = "Asked Tolvar; it will do it within a few seconds.";
// How the helper's report of `coolNow` begins when it could slow none of the busy programs
// (the reason follows), beside "Slowed down …" and "Nothing is busy enough …".
inline constexpr std::string_view coolRefusedStart = "Couldn't slow down ";

// How the answers tell time and wait. The real pair reads the clock and sleeps; tests pass a
// fake clock whose sleep only moves it forward (and may play the helper meanwhile).
struct Waiting {
    std::function<Date()> now;
    std::function<void(double seconds)> sleep;

    static Waiting real();
};

// "status.json" read whole and decoded; absent when missing or not a readable record.
std::optional<Status> read();

// Whether a helper holds its lock in the home folder now. A helper that died leaves a young
// record behind: only the lock tells at once that nobody will answer.
bool helperRuns();

// The current record, refreshed when it is older than 15 s; absent when the helper isn't running
// (no helper holds the lock, or its record is too old).
std::optional<Status> fresh(const Waiting& waiting = Waiting::real());

// The one-paragraph summary of how the machine is doing (`tolvar status`).
std::string summary(const Status& status);
// What slows it down (`tolvar why`).
std::string why(const Status& status);

// An answer to a request, and whether the helper took it.
struct Reply {
    std::string text;
    bool taken = false;
};

// Leaves the request and waits up to 25 polls for the helper's own report of it. Without one,
// askedLater once the helper took the request, else why it was not done (and the request is
// taken back).
Reply ask(const Command& command, const Waiting& waiting = Waiting::real());

// True when the event is the helper's report of this request. The helper reports `coolNow` and
// `freeNow` with one alert each in fixed wordings, so another alert logged meanwhile is not
// taken for the answer; other requests take any alert.
bool reportsOn(const Event& event, const Command& command);

// The same answers in one call: notRunning when there is no current record.
std::string status(const Waiting& waiting = Waiting::real());
std::string slowing(const Waiting& waiting = Waiting::real());
std::string cool(const Waiting& waiting = Waiting::real());
std::string free(const Waiting& waiting = Waiting::real());

}  // namespace Answers
}  // namespace tolvar
