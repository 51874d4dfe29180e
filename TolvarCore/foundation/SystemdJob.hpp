#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// The helper's systemd user unit, read from `systemctl --user show` of it: the same two readings
// LaunchdJob makes of launchctl's text. Only the four properties below are relied on.
namespace SystemdJob {

inline constexpr const char* unit = "tolvar.service";

struct State {
    std::optional<long long> mainPID;  // absent when the line is missing or not a number
    std::string activeState;           // "active", "activating", "failed", "inactive", ...
    std::string subState;              // "running", "auto-restart", "dead", ...
    std::string result;                // "success", "exit-code", "signal", "start-limit-hit", ...

    bool operator==(const State&) const = default;
};

// The arguments after the program path that print exactly what `state` reads.
std::vector<std::string> showArguments();
// "Key=value" lines; a later line of the same key wins, other lines are ignored.
State state(std::string_view text);
// A main process runs (MainPID above 0).
bool running(std::string_view text);
// systemd could not keep the helper started: the unit failed, or its last run ended other than
// with success, while no process runs. An empty text says nothing.
bool spawnFailed(std::string_view text);

}  // namespace SystemdJob
}  // namespace tolvar
