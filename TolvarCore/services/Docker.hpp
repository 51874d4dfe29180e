#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/DockerStatus.hpp"

namespace tolvar {

// The window on a local container engine and its container tool. No state: the tool's place,
// the engine and the start commands are worked out on every call. Every run blocks its caller
// until the tool ends or its time limit passes, so callers keep them off the brain queue.
namespace Docker {

// Engine apps looked for among the running apps, in this order.
inline constexpr std::array<std::string_view, 5> engines{"Docker Desktop", "Docker", "OrbStack", "Rancher Desktop",
                                                         "Podman Desktop"};
// Words that mark an engine's own processes.
inline constexpr std::array<std::string_view, 4> engineWords{"docker", "orbstack", "colima",
                                                             "virtualization.virtualmachine"};

// The container tool: the engines' own places first, then the system's docker, then podman's
// docker-compatible one; absent when none is an executable file.
std::optional<std::string> cli();

// The tool's standard output, only when it exited with status 0 within the limit (a run past it
// is ended); absent without a tool. Standard error joins the output only when asked.
std::optional<std::string> run(const std::vector<std::string>& arguments, double timeout, bool withErrors = false);

// The engine in use: the first running app named like an engine ("Docker" is "Docker Desktop"),
// else "Colima" for a process named "colima…" or "limactl", else "Docker" for a running "dockerd"
// (the daemon of a plain Linux install).
std::optional<std::string> engine(const std::vector<std::string>& runningApps,
                                  const std::vector<std::string>& processNames);
bool isEngineProcess(std::string_view name);

// The tab-separated fields of one line of the tool's listings, empty ones kept, each trimmed of
// spaces and tabs.
std::vector<std::string> tabFields(std::string_view line);
// Whether a container state counts as running ("running", "restarting", "paused"; any case).
bool isRunningState(std::string_view state);
// (running, stopped) from one state per line.
std::pair<std::int64_t, std::int64_t> countStates(std::string_view text);
// id, name and state per line, tab-separated.
std::vector<DockerContainer> parseContainers(std::string_view text);
// Every container; absent when the engine does not answer.
std::optional<std::vector<DockerContainer>> containers();

// The start command of an engine (the tool's path first), or absent.
std::optional<std::vector<std::string>> startCommand(std::string_view engine);
std::optional<std::string> appName(std::string_view engine);

// What starting again may do besides running tools: wait, and open an app.
struct StartHooks {
    std::function<void(double seconds)> pause;
    std::function<void(const std::string& app)> openApp;
};
// The live hooks: the thread sleeps; an app is not opened (there is no app launcher on this
// system, so only tools start an engine).
StartHooks liveStartHooks();
// Starts the engine, waits up to two minutes for it to answer, starts the given containers that
// are listed and not running, and tells what happened in whole sentences.
std::string startAgain(const std::string& engine, const std::vector<DockerContainer>& containers,
                       const StartHooks& hooks = liveStartHooks());

// A size as the tool prints it ("1.2GB (50%)") in its own decimal gigabytes; 0 when unreadable.
double gigabytes(std::string_view text);
// The disk report ("system df" as JSON lines) and the untagged images' sizes, one per line.
DockerDisk parseDisk(std::string_view report, std::string_view danglingSizes);
// The text clearing gives for an estimate.
std::string clearedText(double estimateGB);
// Measures, then prunes the build cache and the untagged images; the message and the estimate.
std::pair<std::string, double> clearRebuildable();

// The tool's command lines.
std::vector<std::string> statesArguments();
std::vector<std::string> containersArguments();
std::vector<std::string> diskArguments();
std::vector<std::string> danglingArguments();

}  // namespace Docker

// Whether the engine answers, between polls: it reports when it stopped answering while containers
// ran (the second unanswered poll in a row) and when it answers again.
struct DockerWatch {
    struct Change {
        enum class Kind { wentDown, back };
        Kind kind = Kind::wentDown;
        std::vector<DockerContainer> containers;  // went down: those running; back: those not running now
        bool operator==(const Change&) const = default;
    };

    std::vector<DockerContainer> lastRunning;
    int failures = 0;
    std::optional<std::vector<DockerContainer>> down;

    std::vector<DockerContainer> missing() const { return down.value_or(std::vector<DockerContainer>{}); }
    // One poll: the listing, or absent when the engine did not answer.
    std::optional<Change> update(const std::optional<std::vector<DockerContainer>>& listing);
};

}  // namespace tolvar
