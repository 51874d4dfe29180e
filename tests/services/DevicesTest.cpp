/*
 * Checks how running emulators and simulators are recognised and how long each kind has gone
 * unused. Devices turns command lines, front apps and tool output into kinds and names.
 * DeviceUsage keeps the last use of each running kind between calls to check(), so the tests call
 * it in time order with explicit dates, and the first call only starts the clock.
 */
#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "services/Devices.hpp"

using namespace tolvar;

TEST(Devices, AnEmulatorIsKnownByItsCommandLine) {
    // Either an argument that is exactly -avd or an emulator/qemu folder in the program's path is
    // enough. The bare program name is not, since other virtual machines use it too.
    struct {
        std::vector<std::string> commandLine;
        bool emulator;
    } cases[] = {
        {{"qemu-system-x86_64", "-avd", "Pixel_7"}, true},
        {{"/Users/a/Library/Android/sdk/emulator/qemu/darwin-aarch64/qemu-system-aarch64"}, true},
        {{"/home/a/Android/Sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64"}, true},
        {{"/opt/x/emulator/qemu/y"}, true},
        {{"qemu-system-aarch64", "-machine", "virt", "-avdx"}, false},  // a container engine's machine
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Devices::isAndroidEmulator(c.commandLine), c.emulator) << c.commandLine.size();
}

TEST(Devices, TheFrontAppShowsAKind) {
    using K = std::optional<DeviceKind>;
    EXPECT_EQ(Devices::kind("com.apple.iphonesimulator", "anything"), K(DeviceKind::iosSimulator));
    EXPECT_EQ(Devices::kind("org.x", "qemu-system-x86_64"), K(DeviceKind::androidEmulator));
    EXPECT_EQ(Devices::kind(std::nullopt, "Android Emulator"), K(DeviceKind::androidEmulator));
    EXPECT_EQ(Devices::kind(std::nullopt, "emulator"), K(DeviceKind::androidEmulator)) << "the program that starts it";
    EXPECT_EQ(Devices::kind(std::nullopt, "emulator-check"), K());
    EXPECT_EQ(Devices::kind("org.x", std::nullopt), K());
    EXPECT_EQ(Devices::kind("org.x", "Terminal"), K());
}

TEST(Devices, ToolOutputsGiveNames) {
    // An offline emulator is still listed, while R58M12345, without the emulator- prefix, is left
    // out.
    EXPECT_EQ(Devices::parseAdbDevices("List of devices attached\nemulator-5554\tdevice\nR58M12345\tdevice\n"
                                       "emulator-5556\toffline\n\n"),
              (std::vector<std::string>{"emulator-5554", "emulator-5556"}));
    // Of the three simulators only the booted one with a name is given.
    EXPECT_EQ(
        Devices::parseBootedSimulators(
            R"({"devices":{"iOS-17":[{"name":"iPad","state":"Shutdown"},{"name":"iPhone 15","state":"Booted"},{"state":"Booted"}]}})"),
        std::vector<std::string>{"iPhone 15"});
    EXPECT_TRUE(Devices::parseBootedSimulators("not json").empty());
    EXPECT_TRUE(Devices::parseBootedSimulators(R"({"devices":[]})").empty());
}

namespace {
const Date t0{1'800'000'000};
const std::set<DeviceKind> both{DeviceKind::iosSimulator, DeviceKind::androidEmulator};
}  // namespace

TEST(DeviceUsage, IdleTooLongOnlyAfterTheLimitAndOnlyWithStopIdle) {
    Config::Devices config;
    config.stopIdle = true;
    DeviceUsage usage;
    EXPECT_TRUE(usage.check(both, {}, {}, config, t0).empty()) << "first seen: used now";
    // The limit is inclusive and acts as 1200 s here: 1199 is too soon, 1200 is enough.
    EXPECT_TRUE(usage.check(both, {}, {}, config, t0 + 1199).empty());
    EXPECT_EQ(usage.check(both, {}, {}, config, t0 + 1200),
              (std::vector<DeviceKind>{DeviceKind::androidEmulator, DeviceKind::iosSimulator}))
        << "Android first";
    // Switching stopIdle off silences check(), but the times are still recorded, so idleTooLong()
    // keeps naming both kinds.
    config.stopIdle = false;
    EXPECT_TRUE(usage.check(both, {}, {}, config, t0 + 1300).empty());
    EXPECT_EQ(usage.idleTooLong(config, t0 + 1300).size(), 2u) << "kept up to date all the same";
}

TEST(DeviceUsage, ABusyTestToolOrTheFrontKeepsKindsInUse) {
    Config::Devices config;
    config.stopIdle = true;
    struct {
        std::set<DeviceKind> front;
        std::set<std::string> busy;
        bool idle;
    } cases[] = {{{}, {"XCTRunner-Helper"}, false},
                 {{}, {"java"}, false},
                 {{DeviceKind::iosSimulator}, {}, false},
                 {{}, {"bash"}, true}};
    for (const auto& c : cases) {
        DeviceUsage usage;
        // Starts the clock at t0. By t0 + 1300 the limit is past, so only a use seen at the second
        // check can keep the kind out of the result.
        usage.check({DeviceKind::iosSimulator}, {}, {}, config, t0);
        auto idle = usage.check({DeviceKind::iosSimulator}, c.front, c.busy, config, t0 + 1300);
        EXPECT_EQ(!idle.empty(), c.idle);
    }
}

TEST(DeviceUsage, AKindThatStopsForgetsItsUseAndTouchNeverGoesBack) {
    Config::Devices config;
    DeviceUsage usage;
    usage.check({DeviceKind::androidEmulator}, {}, {}, config, t0);
    // A check without the emulator drops its time. Kept, it would make the restarted emulator look
    // 5010 s idle instead of 10.
    usage.check({}, {}, {}, config, t0 + 100);
    EXPECT_FALSE(usage.idleFor(DeviceKind::androidEmulator, t0 + 100));
    usage.check({DeviceKind::androidEmulator}, {}, {}, config, t0 + 5000);
    EXPECT_EQ(usage.idleFor(DeviceKind::androidEmulator, t0 + 5010), 10.0) << "counted afresh";
    // An older date must not overwrite the newer one.
    usage.touch(DeviceKind::androidEmulator, t0);
    EXPECT_EQ(usage.idleFor(DeviceKind::androidEmulator, t0 + 5010), 10.0);
}
