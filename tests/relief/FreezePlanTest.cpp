/*
 * Checks the path from memory readings to proposed relief when the machine nears a freeze.
 * freezeRisk turns a system sample and recent swap growth into a level and freezeCause puts the
 * reason in words, while GrowthTracker finds the programs that grew within a time window.
 * planFreeze takes the level, growers, tools, devices and biggest programs and separates what to
 * do at once from what only to offer. The tracker keeps readings between calls, so its tests
 * depend on the order of their updates; the other functions get what they need as arguments.
 */
#include <gtest/gtest.h>

#include "foundation/Config.hpp"
#include "foundation/JsonCoding.hpp"
#include "relief/FreezePlan.hpp"
#include "relief/FreezeRisk.hpp"
#include "relief/GrowthTracker.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/SystemSample.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};

Program prog(std::int32_t pid, std::string name, double gb, bool isApp = false) {
    return Program{pid, std::move(name), gb, 0, std::nullopt, isApp};
}

// Takes the used amount first, then the total. A total of 0 stands for a machine without swap,
// where no used share can be worked out.
SystemSample swapReading(double used, double total, MemoryPressure pressure = MemoryPressure::normal) {
    SystemSample s;
    s.swapUsedGB = used;
    s.swapTotalGB = total;
    s.memoryPressure = pressure;
    return s;
}

// Keeps the list order, because the order of the plan is part of what is checked.
std::vector<std::int32_t> pidsOf(const std::vector<Program>& list) {
    std::vector<std::int32_t> pids;
    for (const auto& p : list) pids.push_back(p.pid);
    return pids;
}

}  // namespace

TEST(FreezeRisk, LevelsAtAndAroundTheirThresholds) {
    Config config;  // freeze.swapGrowthGB 1.0, alerts.swapPercent 75
    struct Case {
        const char* what;
        SystemSample sample;
        double growth;
        FreezeRisk expected;
    };
    // With T = 1.0, high needs critical pressure, or growth of at least T together with warning
    // pressure or a swap share of 90. Early needs one of these: warning pressure, growth of T, or
    // a swap share of 75 with growth of T / 2. Without swap, growth alone can still reach early,
    // as in the last case.
    const Case cases[] = {
        {"calm", swapReading(1, 10), 0, FreezeRisk::none},
        {"critical pressure", swapReading(0, 0, MemoryPressure::critical), 0, FreezeRisk::high},
        {"warning and growth at T", swapReading(1, 10, MemoryPressure::warning), 1.0, FreezeRisk::high},
        {"warning and growth just below T", swapReading(1, 10, MemoryPressure::warning), 0.99, FreezeRisk::early},
        {"swap share exactly 90 and growth at T", swapReading(9, 10), 1.0, FreezeRisk::high},
        {"swap share just below 90, growth at T", swapReading(8.99, 10), 1.0, FreezeRisk::early},
        {"swap share 90, growth below T", swapReading(9, 10), 0.99, FreezeRisk::early},
        {"swap share at swapPercent, growth half of T", swapReading(7.5, 10), 0.5, FreezeRisk::early},
        {"swap share at swapPercent, growth below half", swapReading(7.5, 10), 0.49, FreezeRisk::none},
        {"swap share below swapPercent, growth half of T", swapReading(7.49, 10), 0.5, FreezeRisk::none},
        {"no swap, growth below T", swapReading(0, 0), 0.99, FreezeRisk::none},
        {"no swap, growth at T", swapReading(0, 0), 1.0, FreezeRisk::early},
    };
    for (const auto& c : cases) EXPECT_EQ(freezeRisk(c.sample, c.growth, config), c.expected) << c.what;
}

TEST(FreezeRisk, CauseInWords) {
    Config config;
    // The reasons have an order: pressure wins even over 5 GB of growth, growth of at least T
    // comes next, and the filled swap is named when growth stayed below T, as 0.5 does.
    EXPECT_EQ(freezeCause(swapReading(0, 0, MemoryPressure::warning), 5, config), "memory pressure is warning");
    EXPECT_EQ(freezeCause(swapReading(0, 0, MemoryPressure::critical), 0, config), "memory pressure is critical");
    // The sentence names a span of two minutes, so it is true only if the growth passed in was
    // measured over that time.
    EXPECT_EQ(freezeCause(swapReading(2, 10), 1.26, config), "swap grew 1.3 GB in 2 minutes");
    EXPECT_EQ(freezeCause(swapReading(7.5, 10), 0.5, config),
              "swap is 7.5 of 10.0 GB and still growing (0.5 GB in 2 minutes)");
}

TEST(FreezeRisk, LabelsAndNumberForm) {
    EXPECT_EQ(label(FreezeRisk::none), "Fine");
    EXPECT_EQ(label(FreezeRisk::early), "Memory filling up");
    EXPECT_EQ(label(FreezeRisk::high), "Close to freezing");
    // The order of the enum values carries meaning, since levels are compared with <.
    EXPECT_LT(FreezeRisk::early, FreezeRisk::high);
    // In JSON a level is its number. A whole value written as 0.0 is accepted, but fractions,
    // numbers outside 0 to 2, text, booleans and null are refused and not rounded or clamped.
    EXPECT_EQ(json(FreezeRisk::high), json(2));
    EXPECT_EQ(decode<FreezeRisk>("1"), FreezeRisk::early);
    EXPECT_EQ(decode<FreezeRisk>("0.0"), FreezeRisk::none);
    for (const char* bad : {"3", "-1", "1.5", "\"high\"", "true", "null"})
        EXPECT_FALSE(decode<FreezeRisk>(bad).has_value()) << bad;
    EXPECT_EQ(freezeRiskFromValue(2), FreezeRisk::high);
    EXPECT_FALSE(freezeRiskFromValue(7).has_value());
}

TEST(GrowthTracker, WindowEdgeFirstSightingAndLostHistory) {
    // The window is in seconds. A reading exactly at its edge still counts, and one half a second
    // older is dropped.
    GrowthTracker tracker(120);
    EXPECT_TRUE(tracker.update({prog(1, "node", 1)}, t0).empty());  // first sighting: growth 0
    auto grown = tracker.update({prog(1, "node", 3)}, t0 + 120);    // the t0 reading is exactly 120 s old
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_DOUBLE_EQ(grown[0].growthGB, 2);
    EXPECT_TRUE(tracker.update({prog(1, "node", 3)}, t0 + 120.5).empty());  // t0 dropped: 3 - 3

    // Missing from one reading: its history is gone and it starts over.
    tracker.update({prog(2, "other", 1)}, t0 + 130);
    // Leaving pid 1 out of one update erased its points, so a caller has to pass all the programs
    // it wants to follow on each call.
    EXPECT_FALSE(tracker.points.contains(1));
    // Pid 1 returns with 9 GB, but with nothing to compare against it counts as a first sighting.
    // Pid 2 fell from 1 to 0.5 GB, and a program that shrank is not listed.
    EXPECT_TRUE(tracker.update({prog(1, "node", 9), prog(2, "other", 0.5)}, t0 + 140).empty());  // 2 shrank
}

TEST(GrowthTracker, LargestGrowthFirstTiesKeepTheGivenOrder) {
    GrowthTracker tracker(120);
    tracker.update({prog(1, "a", 1), prog(2, "b", 1), prog(3, "c", 1), prog(4, "d", 1)}, t0);
    // The growths are 0.5, 2, 0.5 and 0. Pid 4 is left out, 2 leads, and 1 and 3 tie, so their
    // given order decides; a sort that is not stable could swap them.
    auto grown = tracker.update({prog(1, "a", 1.5), prog(2, "b", 3), prog(3, "c", 1.5), prog(4, "d", 1)}, t0 + 60);
    ASSERT_EQ(grown.size(), 3u);
    EXPECT_EQ(grown[0].program.pid, 2);
    EXPECT_EQ(grown[1].program.pid, 1);
    EXPECT_EQ(grown[2].program.pid, 3);
    EXPECT_EQ(grown[0].program.gb, 3);  // the program as given now
}

namespace {

// top holds the tool's processes. planFreeze judges these one by one, so part of a tool can be
// offered while the rest is left alone.
ToolUsage tool(std::string name, ToolKind kind, double idleSeconds, std::vector<Program> top) {
    ToolUsage t;
    t.name = std::move(name);
    t.kind = kind;
    t.idleSeconds = idleSeconds;
    t.top = std::move(top);
    return t;
}

// Takes minutes to match the config limits, but the status itself holds seconds.
DeviceStatus device(DeviceKind kind, double idleMinutes) {
    DeviceStatus d;
    d.kind = kind;
    d.idleSeconds = idleMinutes * 60;
    return d;
}

}  // namespace

TEST(FreezePlan, NothingAtNoRiskOrWithTheGuardOff) {
    Config config;
    // The growth of 3 GB is above the limit, so an empty plan here comes from the risk level in
    // the first check and from the switch in the second.
    std::vector<Grower> growers{{prog(1, "node", 5), 3}};
    EXPECT_EQ(planFreeze(FreezeRisk::none, growers, {}, {}, {}, {}, config), FreezePlan{});
    config.freeze.enabled = false;
    EXPECT_EQ(planFreeze(FreezeRisk::high, growers, {}, {}, {}, {}, config), FreezePlan{});
}

TEST(FreezePlan, SlowDownThresholdPlacesAndExclusions) {
    Config config;  // growthGB 1.5, never includes "Tolvar"
    // One grower is tried at two levels: 0.5 GB just meets the limit lowered for high risk and
    // stays far below the full 1.5 used at early risk.
    std::vector<Grower> small{{prog(1, "node", 5), 0.5}};
    EXPECT_EQ(pidsOf(planFreeze(FreezeRisk::high, small, {}, {}, {}, {}, config).slowDown),
              std::vector<std::int32_t>{1});  // 1.5 / 3 at high risk
    EXPECT_TRUE(planFreeze(FreezeRisk::early, small, {}, {}, {}, {}, config).slowDown.empty());

    // Listed by growth, largest first, as GrowthTracker returns them; the places are filled in
    // this order. The last one is below the 1.5 limit and also comes after the three places are
    // taken.
    std::vector<Grower> many{{prog(1, "node", 9), 4},     {prog(2, "tolvard", 9), 3.9}, {prog(3, "java", 9), 3.8},
                             {prog(4, "python", 9), 3.7}, {prog(5, "ruby", 9), 3.6},    {prog(6, "go", 9), 1.4}};
    auto plan = planFreeze(FreezeRisk::early, many, {}, {}, {}, {3}, config);
    // tolvard is never slowed; java is already slowed and takes no place; three places in all.
    EXPECT_EQ(pidsOf(plan.slowDown), (std::vector<std::int32_t>{1, 4, 5}));
    EXPECT_FALSE(plan.isEmpty());
}

TEST(FreezePlan, IdleLocalAIServersAndDevices) {
    Config config;  // idleServerMinutes 10, idleDeviceMinutes 5, devices.idleMinutes 20, protect has "ollama", "kokoro"
    config.devices.idleMinutes = 30;
    config.freeze.idleDeviceMinutes = 10;
    // Each process passes or fails by itself. Pid 51 is left out as an app and 52 for its 0.4 GB,
    // while 71 gets in with 0.5. Pid 70 is shielded by a protected name, matched in any letter
    // case, but that does not cover its neighbour 71. The 600 seconds of the first tool meet the
    // 10 minute limit exactly.
    std::vector<ToolUsage> tools{
        tool("LM Studio", ToolKind::aiServer, 600,
             {prog(50, "lms", 4), prog(51, "LM Studio", 3, true), prog(52, "lms worker", 0.4)}),
        tool("Ollama", ToolKind::aiServer, 9000, {prog(60, "runner", 8)}),  // protected by the tool's name
        tool("MLX", ToolKind::aiServer, 9000, {prog(70, "Kokoro-TTS", 2), prog(71, "python (mlx_lm)", 0.5)}),
        tool("vLLM", ToolKind::aiServer, 599, {prog(80, "vllm", 20)}),           // not idle long enough
        tool("Cursor", ToolKind::editor, 9000, {prog(90, "Cursor Helper", 6)}),  // not a server
    };
    // Idle for 20 and 30 minutes, so the two risk levels give different answers: at high risk the
    // limit is freeze.idleDeviceMinutes, here 10, and both devices qualify.
    std::vector<DeviceStatus> devices{device(DeviceKind::androidEmulator, 20), device(DeviceKind::iosSimulator, 30)};

    auto offered = planFreeze(FreezeRisk::high, {}, tools, devices, {}, {}, config);  // stopIdle off
    EXPECT_EQ(pidsOf(offered.couldStop), (std::vector<std::int32_t>{50, 71}));
    EXPECT_TRUE(offered.stop.empty());
    EXPECT_EQ(offered.couldShutDown, (std::vector<DeviceKind>{DeviceKind::androidEmulator, DeviceKind::iosSimulator}));
    EXPECT_TRUE(offered.shutDown.empty());
    // isEmpty looks at what would be carried out, so a plan that merely offers things counts as
    // empty.
    EXPECT_TRUE(offered.isEmpty());

    auto early = planFreeze(FreezeRisk::early, {}, tools, devices, {}, {}, config);
    // At early risk the longer of the two limits holds, and 30 minutes meets it exactly.
    EXPECT_EQ(early.couldShutDown, std::vector<DeviceKind>{DeviceKind::iosSimulator});  // 20 min < max(10, 30)

    // This switch moves the same servers from couldStop to stop, so a server is in one list or the
    // other. Devices move to shutDown only once devices.stopIdle is on as well.
    config.freeze.stopIdle = true;
    auto acting = planFreeze(FreezeRisk::high, {}, tools, devices, {}, {}, config);
    EXPECT_EQ(pidsOf(acting.stop), (std::vector<std::int32_t>{50, 71}));
    EXPECT_TRUE(acting.couldStop.empty());
    EXPECT_TRUE(acting.shutDown.empty());  // devices.stopIdle off: only offered
    EXPECT_EQ(acting.couldShutDown.size(), 2u);
    EXPECT_FALSE(acting.isEmpty());

    config.devices.stopIdle = true;
    auto both = planFreeze(FreezeRisk::high, {}, tools, devices, {}, {}, config);
    EXPECT_EQ(both.shutDown.size(), 2u);
    EXPECT_TRUE(both.couldShutDown.empty());
}

TEST(FreezePlan, SuggestsTwoBigAppsThatAreNotBeingStopped) {
    Config config;
    // Pid 50 turns up twice, as the server's process here and as the biggest app below. The plan
    // already offers to stop it, so it is not suggested a second time.
    std::vector<ToolUsage> tools{tool("LM Studio", ToolKind::aiServer, 9000, {prog(50, "lms", 4)})};
    // Two places are filled in the given order: 51 is no app, 53 is under 1 GB and 54 has exactly
    // 1. Pid 55 is larger than 54 but comes third.
    std::vector<Program> topMemory{prog(50, "LM Studio", 9, true), prog(51, "node", 8),
                                   prog(52, "Xcode", 7, true),     prog(53, "Notes", 0.9, true),
                                   prog(54, "Slack", 1, true),     prog(55, "Mail", 2, true)};
    auto plan = planFreeze(FreezeRisk::early, {}, tools, {}, topMemory, {}, config);
    EXPECT_EQ(pidsOf(plan.suggest), (std::vector<std::int32_t>{52, 54}));
    EXPECT_TRUE(plan.isEmpty());  // only offers and suggestions
}
