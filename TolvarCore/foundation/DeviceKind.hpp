#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumText.hpp"

namespace tolvar {

// The kind of a simulated device. Kinds compare by their raw values as text, so the
// enumerators are listed alphabetically and the built-in comparisons agree with that;
// deviceKindAllCases keeps the listing order (iOS Simulator first).
enum class DeviceKind { androidEmulator, iosSimulator };
TOLVAR_ENUM_DECL(DeviceKind);

inline constexpr std::array<DeviceKind, 2> deviceKindAllCases{DeviceKind::iosSimulator, DeviceKind::androidEmulator};

// "iosSimulator" / "androidEmulator": the JSON form and the word in request names.
std::string_view rawValue(DeviceKind kind);
// The kind whose raw value equals the text exactly (case counts); none for any other text.
std::optional<DeviceKind> deviceKind(std::string_view rawValue);
// "iOS Simulator" / "Android emulator", for texts shown to people.
std::string_view label(DeviceKind kind);

// One running device kind as the status record shows it.
struct DeviceStatus {
    DeviceKind kind = DeviceKind::iosSimulator;
    std::vector<std::string> names;
    double idleSeconds = 0;  // since the kind was last in use
    double gb = 0;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("kind", s.kind);
        f("names", s.names);
        f("idleSeconds", s.idleSeconds);
        f("gb", s.gb);
    }

    bool operator==(const DeviceStatus&) const = default;
};

void to_json(nlohmann::json& j, const DeviceStatus& d);
void from_json(const nlohmann::json& j, DeviceStatus& d);

}  // namespace tolvar
