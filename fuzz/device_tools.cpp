// simctl's JSON list of booted devices, "adb devices", and an Xcode build folder's info.plist.
#include "FuzzCheck.hpp"
#include "cleanup/XcodeBuilds.hpp"
#include "foundation/Text.hpp"
#include "services/Devices.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    (void)Devices::parseBootedSimulators(text);
    for (const auto& serial : Devices::parseAdbDevices(text))
        fuzz::check(startsWith(serial, "emulator-"), "a serial names an emulator");
    (void)XcodeBuilds::workspacePath(text);
    return 0;
}
