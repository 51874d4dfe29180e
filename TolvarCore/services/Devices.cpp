/*
 * Finds running simulators and emulators in the scanner's last pass, asks simctl and adb for their
 * names, and shuts them down. The functions in Devices hold no state, and a missing tool or
 * unexpected output mostly leads to an empty result or a fallback. DeviceUsage is the part that
 * remembers: check must run at each step to keep its last-used dates current, and idleTooLong and
 * idleFor then read those dates without changing them.
 */
#include "services/Devices.hpp"

#include <algorithm>

#include "foundation/JsonCoding.hpp"
#include "foundation/Runners.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "platform/ProgramLocator.hpp"
#include "sampling/ProcessScanner.hpp"

namespace tolvar {

namespace Devices {

namespace {
constexpr double toolLimit = 20;

std::optional<std::string> xcrun() { return ProgramLocator::locate("xcrun", {"/usr/bin/xcrun"}); }
}  // namespace

bool isAndroidEmulator(const std::vector<std::string>& commandLine) {
    // "-avd" has to be a whole argument, while the paths may stand anywhere inside one, such as
    // within a longer program path.
    return std::any_of(commandLine.begin(), commandLine.end(), [](const std::string& argument) {
        return argument == "-avd" || argument.find("/Android/sdk/emulator") != std::string::npos ||
               argument.find("/Android/Sdk/emulator") != std::string::npos ||
               argument.find("/emulator/qemu/") != std::string::npos;
    });
}

std::vector<pid_t> androidEmulators(ProcessScanner& scanner) {
    std::vector<pid_t> out;
    for (const auto& row : scanner.lastPass())
        if (startsWith(scanner.shortName(row.pid), "qemu-system") && isAndroidEmulator(scanner.commandLine(row.pid)))
            out.push_back(row.pid);
    return out;
}

std::set<DeviceKind> running(ProcessScanner& scanner) {
    std::set<DeviceKind> kinds;
    for (const auto& row : scanner.lastPass()) {
        auto name = scanner.shortName(row.pid);
        if (name == "launchd_sim") kinds.insert(DeviceKind::iosSimulator);
        // The tests run from cheap to costly: the command line is read just for qemu-system
        // processes, and no longer once an emulator has been found. Other virtual machines use
        // qemu-system too, so the name alone is not enough.
        if (!kinds.contains(DeviceKind::androidEmulator) && startsWith(name, "qemu-system") &&
            isAndroidEmulator(scanner.commandLine(row.pid)))
            kinds.insert(DeviceKind::androidEmulator);
    }
    return kinds;
}

std::optional<DeviceKind> kind(const std::optional<std::string>& bundleIdentifier,
                               const std::optional<std::string>& name) {
    // The bundle identifier is tried first, so the simulator is recognised even without a name. An
    // absent identifier compares unequal and falls through to the name.
    if (bundleIdentifier == std::optional<std::string>("com.apple.iphonesimulator")) return DeviceKind::iosSimulator;
    if (!name) return std::nullopt;
    // The emulator's window belongs to its qemu process; "emulator" is the program that starts it.
    if (startsWith(*name, "qemu-system") || *name == "Android Emulator" || *name == "emulator")
        return DeviceKind::androidEmulator;
    return std::nullopt;
}

std::optional<std::string> adb() {
    return ProgramLocator::locate("adb", {expand("~/Library/Android/sdk/platform-tools/adb"), "/opt/homebrew/bin/adb",
                                          "/usr/local/bin/adb", expand("~/Android/Sdk/platform-tools/adb")});
}

std::vector<std::string> parseBootedSimulators(std::string_view text) {
    std::vector<std::string> names;
    auto j = parseJSON(text);
    if (!j || !j->is_object()) return names;
    auto devices = j->find("devices");
    if (devices == j->end() || !devices->is_object()) return names;
    for (const auto& [runtime, list] : devices->items()) {
        // A runtime whose value is not an array makes the whole answer empty, dropping names
        // already gathered. A single malformed device below is merely skipped.
        if (!list.is_array()) return {};
        for (const auto& device : list) {
            if (!device.is_object()) continue;
            auto state = device.find("state");
            auto name = device.find("name");
            if (state == device.end() || !state->is_string() || state->get<std::string>() != "Booted") continue;
            if (name == device.end() || !name->is_string()) continue;
            names.push_back(name->get<std::string>());
        }
    }
    return names;
}

std::vector<std::string> parseAdbDevices(std::string_view text) {
    std::vector<std::string> serials;
    for (const auto& line : piecesOf(text, '\n')) {
        auto pieces = piecesOf(line, '\t');
        // A line such as "emulator-5554\tdevice" splits into two pieces and gives "emulator-5554".
        // The heading has no tab, and the serials of real phones lack the prefix, so both are left
        // out. The state in the second piece is not looked at.
        if (pieces.size() == 2 && startsWith(pieces[0], "emulator-")) serials.push_back(pieces[0]);
    }
    return serials;
}

std::vector<std::string> bootedSimulators() {
    auto tool = xcrun();
    if (!tool) return {};
    auto out = runForOutput(*tool, {"simctl", "list", "devices", "booted", "-j"}, toolLimit);
    return out ? parseBootedSimulators(*out) : std::vector<std::string>{};
}

std::vector<std::string> androidNames(bool emulatorRuns) {
    // An answer from adb is final even when it lists no emulator. The placeholder below is used
    // just when adb is missing or its run gives no output to read.
    if (auto tool = adb())
        if (auto out = runForOutput(*tool, {"devices"}, toolLimit)) return parseAdbDevices(*out);
    if (emulatorRuns) return {"emulator"};
    return {};
}

void shutDown(DeviceKind kind, const std::vector<ProcessRef>& emulators, ProcessControl& control) {
    if (kind == DeviceKind::iosSimulator) {
        if (auto tool = xcrun()) runForOutput(*tool, {"simctl", "shutdown", "all"}, toolLimit);
        // The Simulator app itself would be asked to quit here; this system has no app to ask.
        return;
    }
    std::vector<std::string> serials;
    // Drops the placeholder "emulator", which is no serial that adb could address.
    for (auto& name : androidNames(!emulators.empty()))
        if (startsWith(name, "emulator-")) serials.push_back(std::move(name));
    auto tool = adb();
    if (tool && !serials.empty()) {
        // One call per serial, each with its own 20 s limit, so three emulators can take up to 60
        // s here. The results are not looked at, and the emulator processes get no signal on this
        // path.
        for (const auto& serial : serials) runForOutput(*tool, {"-s", serial, "emu", "kill"}, toolLimit);
        return;
    }
    // Nothing is reported back: the next devices step sees what is still running.
    for (const auto& emulator : emulators) (void)control.terminate(emulator);
}

}  // namespace Devices

void DeviceUsage::touch(DeviceKind kind, Date at) {
    // try_emplace stores the date for a new kind. For a known one it changes nothing, and the next
    // line moves the date forward if the given one is later.
    auto [it, fresh] = lastUsed.try_emplace(kind, at);
    if (!fresh && it->second < at) it->second = at;
}

std::vector<DeviceKind> DeviceUsage::check(const std::set<DeviceKind>& running, const std::set<DeviceKind>& frontmost,
                                           const std::set<std::string>& busyTools, const Config::Devices& config,
                                           Date now) {
    // Done before anything else, so a kind that stopped and later starts again counts as newly
    // seen and its idle time begins at zero.
    for (auto k : deviceKindAllCases)
        if (!running.contains(k)) lastUsed.erase(k);
    const double limit = config.idleMinutes * 60;
    // Any busy tool whose name contains a configured one, ignoring case, marks all running kinds
    // as used, since the tool's name does not tell which device it works with.
    bool toolBusy = std::any_of(busyTools.begin(), busyTools.end(), [&](const std::string& name) {
        return std::any_of(config.inUseTools.begin(), config.inUseTools.end(),
                           [&](const std::string& tool) { return containsIgnoringCase(name, tool); });
    });
    std::vector<DeviceKind> idle;
    for (auto k : running) {
        // A kind without an entry gets one here, so the at() below cannot throw. With a limit of
        // 30 minutes, a newly seen kind has an idle time of 0 against 1800 s.
        if (frontmost.contains(k) || toolBusy || !lastUsed.contains(k)) touch(k, now);
        if (config.stopIdle && now - lastUsed.at(k) >= limit) idle.push_back(k);
    }
    // std::set<DeviceKind> is already in raw-value order (the enumerators are alphabetical).
    return idle;
}

std::vector<DeviceKind> DeviceUsage::idleTooLong(const Config::Devices& config, Date now) const {
    std::vector<DeviceKind> out;
    // Covers the kinds held in lastUsed, which are the running ones as of the last check.
    for (const auto& [k, at] : lastUsed)
        if (now - at >= config.idleMinutes * 60) out.push_back(k);
    return out;
}

std::optional<double> DeviceUsage::idleFor(DeviceKind kind, Date now) const {
    auto it = lastUsed.find(kind);
    // No entry means the use is unknown, which is different from an idle time of zero.
    if (it == lastUsed.end()) return std::nullopt;
    return now - it->second;
}

}  // namespace tolvar
