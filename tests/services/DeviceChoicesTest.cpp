/*
 * Checks two choices about device kinds: whether an idle announcement still stands, and which idle
 * kinds to suggest now. suggest takes the kinds named earlier as an argument and returns the set
 * to pass in next time, so the caller carries the memory.
 */
#include "services/DeviceChoices.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvar;

namespace {

constexpr auto emulator = DeviceKind::androidEmulator;
constexpr auto simulator = DeviceKind::iosSimulator;
using Kinds = std::set<DeviceKind>;

TEST(DeviceChoices, AnAnnouncementStandsOnlyForAKindRunningAndUnusedAMinute) {
    struct Case {
        std::string name;
        Kinds running;
        std::map<DeviceKind, double> idleFor;
        Kinds expected;
    };
    // A kind must be running and have a known idle time of at least 60 s. The emulator without an
    // entry is left out, since unknown use doesn't count as idle.
    const std::vector<Case> cases{
        {"nothing runs", {}, {{emulator, 600}}, {}},
        {"running and idle", {emulator}, {{emulator, 600}}, {emulator}},
        {"exactly a minute counts", {emulator}, {{emulator, 60}}, {emulator}},
        {"used within the minute", {emulator}, {{emulator, 59.9}}, {}},
        {"use unknown", {emulator, simulator}, {{simulator, 120}}, {simulator}},
        {"idle but gone", {simulator}, {{emulator, 900}, {simulator, 900}}, {simulator}},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceChoices::stillIdle(c.running, c.idleFor), c.expected) << c.name;
}

TEST(DeviceChoices, EachIdleKindIsSuggestedOncePerIdleSpell) {
    struct Case {
        std::string name;
        Kinds running;
        std::vector<DeviceKind> idleTooLong;
        bool stopIdle;
        Kinds before;
        DeviceChoices::Suggestions expected;
    };
    // In each expected pair the first set is what to suggest now and the second what to remember.
    // A kind that stops or is used again is forgotten, so its next idle spell is suggested afresh.
    const std::vector<Case> cases{
        {"first time idle too long", {emulator}, {emulator}, false, {}, {{emulator}, {emulator}}},
        {"already named: not again", {emulator}, {emulator}, false, {emulator}, {{}, {emulator}}},
        {"in use again: forgotten", {emulator}, {}, false, {emulator}, {{}, {}}},
        {"gone: forgotten", {}, {emulator}, false, {emulator}, {{}, {}}},
        {"the helper shuts them down itself: no suggestion", {emulator}, {emulator}, true, {}, {{}, {}}},
        {"two kinds, one new",
         {emulator, simulator},
         {simulator, emulator},
         false,
         {emulator},
         {{simulator}, {emulator, simulator}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceChoices::suggest(c.running, c.idleTooLong, c.stopIdle, c.before), c.expected) << c.name;
}

}  // namespace
