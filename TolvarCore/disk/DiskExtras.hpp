#pragma once
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// One iOS simulator device as simctl lists it.
struct SimulatorDevice {
    std::string udid;
    std::string name;
    std::string runtime;  // display name, e.g. "iOS 17.2"
    double gb = 0;
    std::optional<Date> lastUsed;
    bool booted = false;
    bool operator==(const SimulatorDevice&) const = default;
};

// One iPhone support folder: one device model and iOS version.
struct DeviceSupportFolder {
    std::string name;
    std::string model;
    std::string version;
    double gb = 0;
    std::optional<Date> lastUsed;
    bool older = false;  // a newer version of the same model is present

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("name", s.name);
        f("model", s.model);
        f("version", s.version);
        f("gb", s.gb);
        f("lastUsed", s.lastUsed);
        f("older", s.older);
    }
    bool operator==(const DeviceSupportFolder&) const = default;
};

void to_json(nlohmann::json& j, const DeviceSupportFolder& d);
void from_json(const nlohmann::json& j, DeviceSupportFolder& d);

struct DiskExtras {
    std::optional<std::vector<SimulatorDevice>> simulators;  // absent: they could not be listed
    std::vector<DeviceSupportFolder> deviceSupport;
    bool operator==(const DiskExtras&) const = default;

    static DiskExtras measure();
};

namespace Simulators {
// Largest first; absent when simctl cannot be found or its list cannot be read.
std::optional<std::vector<SimulatorDevice>> list();
std::vector<SimulatorDevice> unused(const std::vector<SimulatorDevice>& devices);
// Exactly one of the two is present: the device deleted, or why not.
std::pair<std::optional<SimulatorDevice>, std::optional<std::string>> remove(const std::string& udid, bool toolBusy);
// The devices of simctl's JSON list (exposed for tests).
std::optional<std::vector<SimulatorDevice>> parse(const std::string& json);
std::string runtimeName(const std::string& identifier);
}  // namespace Simulators

namespace DeviceSupport {
inline constexpr const char* root = "~/Library/Developer/Xcode/iOS DeviceSupport";
std::vector<DeviceSupportFolder> list(const std::string& root);
std::pair<std::optional<double>, std::optional<std::string>> remove(const std::string& name, const std::string& root);
// (model, version), or none when the name does not split.
std::optional<std::pair<std::string, std::string>> split(const std::string& name);
}  // namespace DeviceSupport

namespace MacUpdate {
inline constexpr const char* settingsURL = "x-apple.systempreferences:com.apple.Software-Update-Settings.extension";
bool waiting();
// The answer from the two programs' outputs (exposed for tests).
bool waiting(const std::optional<std::string>& snapshots, const std::optional<std::string>& diskInfo);
}  // namespace MacUpdate

std::string daysAgo(Date date, Date now);
// The latest access or modification time of a regular file inside the folder, looking at no more
// than `limit` entries (folders included); links are never followed.
std::optional<Date> lastRead(const std::string& folder, std::size_t limit);
bool isOlderVersion(const std::string& a, const std::string& b);

}  // namespace tolvar
