/*
 * Ties the device kinds to their texts through one table, which serves both directions of
 * conversion and the JSON form.
 */
#include "foundation/DeviceKind.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(DeviceKind, {DeviceKind::iosSimulator, "iosSimulator"},
                  {DeviceKind::androidEmulator, "androidEmulator"})

std::string_view rawValue(DeviceKind kind) { return enumText(kind); }

std::optional<DeviceKind> deviceKind(std::string_view raw) { return enumFromText<DeviceKind>(raw); }

std::string_view label(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::iosSimulator: return "iOS Simulator";
        case DeviceKind::androidEmulator: return "Android emulator";
    }
    // Reached only by a value that is no enumerator, such as a cast integer; an added enumerator
    // needs its own case above.
    return {};
}

void to_json(json& j, const DeviceStatus& d) { writeFields(j, d); }
void from_json(const json& j, DeviceStatus& d) { readFields(j, d); }

}  // namespace tolvar
