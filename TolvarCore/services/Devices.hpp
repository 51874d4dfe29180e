#pragma once
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "foundation/DeviceKind.hpp"
#include "platform/ProcessControl.hpp"

namespace tolvar {

class ProcessScanner;

// Which kinds of simulated device run, what the running ones are called, and shutting a kind
// down. No state. The look-ups of names and the shut-downs run outside programs with a 20 s limit
// each, so callers keep them off the brain queue.
namespace Devices {

// An Android emulator's command line: an argument "-avd", or one holding an emulator path
// ("/Android/sdk/emulator", Linux's "/Android/Sdk/emulator", or "/emulator/qemu/").
bool isAndroidEmulator(const std::vector<std::string>& commandLine);
// The Android emulators of the scanner's last pass ("qemu-system…" processes that are emulators).
std::vector<pid_t> androidEmulators(ProcessScanner& scanner);
// The kinds that run, from the scanner's last pass.
std::set<DeviceKind> running(ProcessScanner& scanner);
// The kind the frontmost app shows, from its bundle identifier and name.
std::optional<DeviceKind> kind(const std::optional<std::string>& bundleIdentifier,
                               const std::optional<std::string>& name);

// Where adb is: the macOS places, the Android SDK's Linux place, then the system's own.
std::optional<std::string> adb();

// The booted simulators' names from simctl's JSON list; empty for anything unexpected.
std::vector<std::string> parseBootedSimulators(std::string_view json);
// The emulators' serials from "adb devices".
std::vector<std::string> parseAdbDevices(std::string_view text);

std::vector<std::string> bootedSimulators();
// The running emulators' serials; without adb, "emulator" alone while one runs.
std::vector<std::string> androidNames(bool emulatorRuns);
// Shuts every device of the kind down. Android emulators go through adb; without it (or without
// serials) the given emulator processes get SIGTERM through `control`, each checked by its start.
void shutDown(DeviceKind kind, const std::vector<ProcessRef>& emulators, ProcessControl& control);

}  // namespace Devices

// When each running kind was last in use, from one devices step to the next.
struct DeviceUsage {
    std::map<DeviceKind, Date> lastUsed;

    // The kind used at that date (a date before the stored one changes nothing).
    void touch(DeviceKind kind, Date at);
    // Forgets the kinds not running, marks the ones in use (or newly seen) used now, and gives the
    // running kinds idle too long, sorted; always empty with stopIdle off.
    std::vector<DeviceKind> check(const std::set<DeviceKind>& running, const std::set<DeviceKind>& frontmost,
                                  const std::set<std::string>& busyTools, const Config::Devices& config, Date now);
    // The kinds with an entry at least the limit old, stopIdle aside, in kind order.
    std::vector<DeviceKind> idleTooLong(const Config::Devices& config, Date now) const;
    std::optional<double> idleFor(DeviceKind kind, Date now) const;

    bool operator==(const DeviceUsage&) const = default;
};

}  // namespace tolvar
