/*
 * Checks the planner that slows down busy programs while the machine is hot and puts them back
 * once it has cooled. Each call to plan() takes a reading, the busy programs, the living pids and
 * the time, and returns the pids to calm and to restore. The planner keeps state between calls:
 * when the hot and cool runs began and which programs are calmed, by itself or by hand. Since
 * plan() updates that record as it answers, calls must come in time order and the caller has to
 * act on each answer.
 */
#include <gtest/gtest.h>

#include "relief/CalmPlanner.hpp"
#include "sampling/SystemSample.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};

Program prog(std::int32_t pid, std::string name, double cpu) {
    return Program{pid, std::move(name), 1, cpu, std::nullopt, false};
}

// The thermal state defaults to nominal, so a test that gives just a CPU figure is decided by that
// figure.
SystemSample reading(double cpu, Thermal thermal = Thermal::nominal) {
    SystemSample s;
    s.cpuPercent = cpu;
    s.thermal = thermal;
    return s;
}

std::vector<std::int32_t> pidsOf(const std::vector<Program>& list) {
    std::vector<std::int32_t> pids;
    for (const auto& p : list) pids.push_back(p.pid);
    return pids;
}

// Busy programs, highest first (the config calms from 60 % own CPU, hot from 85 % machine CPU).
const std::vector<Program> busy{prog(30, "swift-frontend", 180), prog(7, "node", 95), prog(12, "clang", 60),
                                prog(44, "ld", 59.9)};
// A calmed pid missing from this set is treated as gone, so tests that are not about ended
// processes pass all four.
const std::set<std::int32_t> allAlive{7, 12, 30, 44};

}  // namespace

// The hot run starts at t0, so two minutes are up at t0 + 120 and not at t0 + 119. clang also
// qualifies with exactly 60, but the two slots go to the busier programs 30 and 7.
TEST(CalmPlanner, CalmsAfterStayingHotThenRestoresAfterTwoMinutesOfCool) {
    CalmPlanner planner;
    Config::Calm config;  // afterMinutes 2, maxPrograms 2
    EXPECT_EQ(planner.plan(reading(90), busy, allAlive, config, t0), CalmPlanner::Plan{});
    EXPECT_EQ(planner.plan(reading(90), busy, allAlive, config, t0 + 119), CalmPlanner::Plan{});
    auto calmNow = planner.plan(reading(90), busy, allAlive, config, t0 + 120);
    EXPECT_EQ(pidsOf(calmNow.calm), (std::vector<std::int32_t>{30, 7}));  // topCPU order, two slots
    EXPECT_TRUE(calmNow.restore.empty());
    EXPECT_EQ(planner.calmed.at(30), (CalmPlanner::Entry{"swift-frontend", false}));

    // Still hot: no free slot, nothing more.
    EXPECT_EQ(planner.plan(reading(90), busy, allAlive, config, t0 + 150), CalmPlanner::Plan{});

    // Warm but not cool (65 is exactly 20 below 85): nothing restored, cool never starts.
    EXPECT_EQ(planner.plan(reading(65), busy, allAlive, config, t0 + 160), CalmPlanner::Plan{});
    // Cool means strictly below 85 - 20 = 65, so the count starts here and not at the reading of
    // 65. It is full at t0 + 320, and the entries leave the record in the same call that returns
    // them.
    EXPECT_EQ(planner.plan(reading(30), busy, allAlive, config, t0 + 200), CalmPlanner::Plan{});
    EXPECT_EQ(planner.plan(reading(30), busy, allAlive, config, t0 + 319), CalmPlanner::Plan{});
    auto back = planner.plan(reading(30), busy, allAlive, config, t0 + 320);
    EXPECT_EQ(back.restore, (std::vector<std::int32_t>{7, 30}));  // ascending pid order
    EXPECT_TRUE(planner.calmed.empty());
}

// Cool begins at t0 + 130, is broken at t0 + 200 and begins again at t0 + 210. At t0 + 320 just
// 110 seconds have passed, so nothing comes back until t0 + 330. Had the first count gone on, it
// would already stand at 190 seconds.
TEST(CalmPlanner, OneWarmReadingStartsTheCoolCountOver) {
    CalmPlanner planner;
    Config::Calm config;
    planner.plan(reading(90), busy, allAlive, config, t0);
    ASSERT_EQ(planner.plan(reading(90), busy, allAlive, config, t0 + 120).calm.size(), 2u);
    planner.plan(reading(30), busy, allAlive, config, t0 + 130);
    planner.plan(reading(70), busy, allAlive, config, t0 + 200);  // warm: cool restarts
    planner.plan(reading(30), busy, allAlive, config, t0 + 210);
    EXPECT_TRUE(planner.plan(reading(30), busy, allAlive, config, t0 + 320).restore.empty());
    EXPECT_EQ(planner.plan(reading(30), busy, allAlive, config, t0 + 330).restore.size(), 2u);
}

TEST(CalmPlanner, ThermalStatesForHotAndCool) {
    Config::Calm config;
    {
        // Critical heat calms on the first reading, without waiting.
        CalmPlanner planner;
        auto plan = planner.plan(reading(10, Thermal::critical), busy, allAlive, config, t0);
        EXPECT_EQ(pidsOf(plan.calm), (std::vector<std::int32_t>{30, 7}));
    }
    {
        // Serious heat is hot but waits afterMinutes.
        CalmPlanner planner;
        EXPECT_TRUE(planner.plan(reading(10, Thermal::serious), busy, allAlive, config, t0).calm.empty());
        EXPECT_EQ(planner.plan(reading(10, Thermal::serious), busy, allAlive, config, t0 + 120).calm.size(), 2u);
        // A fair state still counts as cool; a serious one does not.
        planner.plan(reading(10, Thermal::fair), busy, allAlive, config, t0 + 130);
        EXPECT_EQ(planner.plan(reading(10, Thermal::fair), busy, allAlive, config, t0 + 250).restore.size(), 2u);
    }
    {
        // With whenThermal off, heat alone is not hot, and critical does not skip the wait.
        Config::Calm noThermal = config;
        // The CPU figure of 10 is far from hot, so with the thermal rule off nothing is left to
        // start a hot run, even after ten minutes.
        noThermal.whenThermal = false;
        CalmPlanner planner;
        EXPECT_TRUE(planner.plan(reading(10, Thermal::critical), busy, allAlive, noThermal, t0).calm.empty());
        EXPECT_TRUE(planner.plan(reading(10, Thermal::critical), busy, allAlive, noThermal, t0 + 600).calm.empty());
    }
}

TEST(CalmPlanner, ChoosesOnlyBusyNotNeverAndNotAlreadyCalmed) {
    Config::Calm config;
    // Half a minute makes the wait 30 seconds, and five slots for four programs mean that the
    // filters, not the slot limit, decide who is left out.
    config.afterMinutes = 0.5;
    config.maxPrograms = 5;
    config.never = {"SWIFT"};
    CalmPlanner planner;
    planner.manual(7, "node", true);
    planner.plan(reading(99), busy, allAlive, config, t0);
    auto plan = planner.plan(reading(99), busy, allAlive, config, t0 + 30);
    // swift-frontend is on the never list in another letter case; node was calmed by hand;
    // clang at exactly programCPUPercent qualifies; ld just below does not.
    EXPECT_EQ(pidsOf(plan.calm), (std::vector<std::int32_t>{12}));
}

// Two programs calmed by hand would fill both slots if they counted. Instead 30 and 12 are chosen,
// with 7 passed over as already calmed. Cooling brings back those two alone, and a hand-calmed
// entry leaves through manual() with false, as long as its process lives.
TEST(CalmPlanner, HandCalmedProgramsUseNoSlotAndStayUntilPutBack) {
    Config::Calm config;
    CalmPlanner planner;
    planner.manual(7, "node", true);
    planner.manual(44, "ld", true);
    planner.plan(reading(90), busy, allAlive, config, t0);
    EXPECT_EQ(pidsOf(planner.plan(reading(90), busy, allAlive, config, t0 + 120).calm),
              (std::vector<std::int32_t>{30, 12}));
    planner.plan(reading(10), busy, allAlive, config, t0 + 130);
    auto back = planner.plan(reading(10), busy, allAlive, config, t0 + 250);
    EXPECT_EQ(back.restore, (std::vector<std::int32_t>{12, 30}));
    EXPECT_EQ(planner.calmed.size(), 2u);  // both hand-calmed entries stay
    planner.manual(7, "node", false);
    EXPECT_EQ(planner.calmed.size(), 1u);
    EXPECT_TRUE(planner.calmed.at(44).manual);
}

// Critical heat calms 30 and 7 automatically. Marking 30 by hand turns its entry into a manual
// one, so switching the feature off gives back just 7.
TEST(CalmPlanner, ManualReplacesAnAutomaticEntry) {
    Config::Calm config;
    CalmPlanner planner;
    planner.plan(reading(10, Thermal::critical), busy, allAlive, config, t0);
    ASSERT_FALSE(planner.calmed.at(30).manual);
    planner.manual(30, "swift-frontend", true);
    EXPECT_TRUE(planner.calmed.at(30).manual);
    config.enabled = false;
    EXPECT_EQ(planner.plan(reading(10), busy, allAlive, config, t0 + 10).restore, (std::vector<std::int32_t>{7}));
}

TEST(CalmPlanner, GoneProcessesAreForgottenNotRestored) {
    Config::Calm config;
    CalmPlanner planner;
    planner.manual(12, "clang", true);
    planner.plan(reading(10, Thermal::critical), busy, allAlive, config, t0);
    ASSERT_EQ(planner.calmed.size(), 3u);
    // Pid 30 has ended, so its entry goes without a restore: there is no process left to put back.
    // The empty program list keeps this hot reading from calming anything new.
    auto plan = planner.plan(reading(10, Thermal::critical), {}, {7, 12}, config, t0 + 1);
    EXPECT_TRUE(plan.restore.empty());
    EXPECT_EQ(planner.calmed.size(), 2u);
    EXPECT_FALSE(planner.calmed.contains(30));
    // The alive set must be complete on each call, since a pid left out of it loses its entry,
    // manual or not.
    planner.plan(reading(10), {}, {}, config, t0 + 2);
    EXPECT_TRUE(planner.calmed.empty());  // an empty alive set forgets everything, hand-calmed too
}

// Switching off puts automatic entries back at once, without the two minutes of cool, and leaves
// the hand-calmed ld alone.
TEST(CalmPlanner, SwitchingOffRestoresAutomaticEntriesAndKeepsManualOnes) {
    Config::Calm config;
    CalmPlanner planner;
    planner.manual(44, "ld", true);
    planner.plan(reading(10, Thermal::critical), busy, allAlive, config, t0);
    config.enabled = false;
    auto plan = planner.plan(reading(10), busy, allAlive, config, t0 + 10);
    EXPECT_TRUE(plan.calm.empty());
    EXPECT_EQ(plan.restore, (std::vector<std::int32_t>{7, 30}));
    ASSERT_EQ(planner.calmed.size(), 1u);
    EXPECT_TRUE(planner.calmed.contains(44));
    // While off, the trackers stand still (a cool reading would otherwise have ended the hot run).
    EXPECT_EQ(planner.hot.since, t0);
}

// A wait of zero or less means calming on the first hot reading, not calming regardless of heat.
// The way back is not shortened with it: cool starts at t0 + 20 and still needs 120 seconds, up to
// t0 + 140.
TEST(CalmPlanner, NoWaitStillCalmsOnlyWhileHot) {
    for (double after : {0.0, -5.0}) {
        Config::Calm config;
        config.afterMinutes = after;
        CalmPlanner planner;
        // Cool machine: nothing is calmed even though the wait is none.
        EXPECT_TRUE(planner.plan(reading(10), busy, allAlive, config, t0).calm.empty()) << after;
        auto hot = planner.plan(reading(90), busy, allAlive, config, t0 + 10);
        EXPECT_EQ(pidsOf(hot.calm), (std::vector<std::int32_t>{30, 7})) << after;
        planner.plan(reading(10), busy, allAlive, config, t0 + 20);
        auto back = planner.plan(reading(10), busy, allAlive, config, t0 + 140);
        EXPECT_EQ(back.restore, (std::vector<std::int32_t>{7, 30})) << after;
    }
}

// A wait this long would overflow a double once turned into seconds and could never end. It is
// capped at one day, so calming starts at 86400 seconds and not at 86399.
TEST(CalmPlanner, AHugeWaitStillCalmsAfterADayOfHeat) {
    Config::Calm config;
    config.afterMinutes = 1e308;
    CalmPlanner planner;
    EXPECT_TRUE(planner.plan(reading(90), busy, allAlive, config, t0).calm.empty());
    EXPECT_TRUE(planner.plan(reading(90), busy, allAlive, config, t0 + 86399).calm.empty());
    EXPECT_EQ(pidsOf(planner.plan(reading(90), busy, allAlive, config, t0 + 86400).calm),
              (std::vector<std::int32_t>{30, 7}));
}
