/*
 * Checks how long big, quiet programs have been idle and when they are handed over. update gets
 * the current programs, remembers since when each one accepted by countsAsIdle has been idle, and
 * drops the others. With stopIdle on it returns those that reached the limit and forgets them;
 * with it off it returns nothing, and idleTooLong lists them on each call instead. The start times
 * live in idleSince between calls, so the order and times of the updates decide the results.
 */
#include <gtest/gtest.h>

#include "relief/IdleTracker.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};

Program prog(std::int32_t pid, std::string name, double gb, double cpu, bool isApp = false) {
    return Program{pid, std::move(name), gb, cpu, std::nullopt, isApp};
}

// The limits stay at their defaults, so the 2 hours appear in the tests as 7200 seconds.
Config::Agents agents(bool stopIdle) {
    Config::Agents a;  // idleHours 2, idleMinGB 4, idleCPUPercent 2
    a.stopIdle = stopIdle;
    return a;
}

std::vector<std::int32_t> pidsOf(const std::vector<Program>& list) {
    std::vector<std::int32_t> pids;
    for (const auto& p : list) pids.push_back(p.pid);
    return pids;
}

}  // namespace

TEST(IdleTracker, WhatCountsAsIdle) {
    Config::Agents a = agents(true);
    struct Case {
        Program program;
        bool idle;
    };
    // The size limit is inclusive and the CPU limit exclusive: 4 GB is enough, but 2 percent is
    // already busy. A protected name also shields a program when it is just part of a longer name,
    // as in the fifth case.
    const Case cases[] = {
        {prog(1, "java", 4, 1.9), true},  // exactly at idleMinGB
        {prog(2, "java", 3.99, 0), false},
        {prog(3, "java", 8, 2), false},                 // exactly at idleCPUPercent is busy
        {prog(4, "Xcode", 20, 0, true), false},         // apps never
        {prog(5, "Postgres.app worker", 8, 0), false},  // "postgres" in another letter case
        {prog(6, "com.docker.backend", 8, 0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IdleTracker::countsAsIdle(c.program, a), c.idle) << c.program.pid;

    // update has to apply the same rule: of the six programs only the first gets a start time.
    IdleTracker tracker;
    std::vector<Program> all;
    for (const auto& c : cases) all.push_back(c.program);
    tracker.update(all, a, t0);
    EXPECT_EQ(tracker.idleSince.size(), 1u);
    EXPECT_TRUE(tracker.idleSince.contains(1));
}

TEST(IdleTracker, ReturnedOnceAtIdleHoursThenTrackedAgain) {
    Config::Agents a = agents(true);
    IdleTracker tracker;
    std::vector<Program> programs{prog(10, "gradle daemon", 6, 0.5), prog(11, "kotlin daemon", 5, 0.1)};
    EXPECT_TRUE(tracker.update(programs, a, t0).empty());
    EXPECT_TRUE(tracker.update(programs, a, t0 + 7199).empty());
    EXPECT_EQ(tracker.idleFor(10, t0 + 7199), 7199);
    // Returning the programs clears their start times, so the caller gets each one once and not
    // again at the next reading.
    EXPECT_EQ(pidsOf(tracker.update(programs, a, t0 + 7200)), (std::vector<std::int32_t>{10, 11}));
    EXPECT_FALSE(tracker.idleFor(10, t0 + 7200).has_value());  // forgotten once returned
    EXPECT_TRUE(tracker.update(programs, a, t0 + 7260).empty());
    // The update at t0 + 7260 set a new start, and 7300 - 7260 is 40.
    EXPECT_EQ(tracker.idleFor(10, t0 + 7300), 40);  // tracked again from zero
}

TEST(IdleTracker, OneBusyReadingRestartsAndGoneProgramsAreForgotten) {
    Config::Agents a = agents(true);
    IdleTracker tracker;
    tracker.update({prog(10, "java", 6, 0), prog(11, "ruby", 6, 0)}, a, t0);
    // A single reading at 50 percent erases the start of pid 10 and does not just pause it; pid 11
    // keeps its own.
    tracker.update({prog(10, "java", 6, 50), prog(11, "ruby", 6, 0)}, a, t0 + 3600);
    EXPECT_FALSE(tracker.idleFor(10, t0 + 3600).has_value());
    tracker.update({prog(10, "java", 6, 0)}, a, t0 + 3700);  // ruby gone
    EXPECT_FALSE(tracker.idleFor(11, t0 + 3700).has_value());
    // Counted from the restart at t0 + 3700 this is only 3500 seconds, although the first reading
    // is 7200 seconds old. The next call, at t0 + 10900, meets the limit.
    EXPECT_TRUE(tracker.update({prog(10, "java", 6, 0)}, a, t0 + 7200).empty());
    EXPECT_EQ(tracker.update({prog(10, "java", 6, 0)}, a, t0 + 3700 + 7200).size(), 1u);
}

TEST(IdleTracker, WithStopIdleOffOnlyMentionsEveryTime) {
    Config::Agents a = agents(false);
    IdleTracker tracker;
    std::vector<Program> programs{prog(20, "big", 9, 0), prog(21, "newer", 9, 0)};
    // The starts are staggered: 20 counts from t0 and 21 from t0 + 100, so at t0 + 7200 the second
    // has only 7100 seconds and is not listed yet.
    tracker.update({programs[0]}, a, t0);
    tracker.update(programs, a, t0 + 100);
    EXPECT_TRUE(tracker.update(programs, a, t0 + 7200).empty());
    EXPECT_EQ(pidsOf(tracker.idleTooLong(programs, a, t0 + 7200)), std::vector<std::int32_t>{20});
    EXPECT_EQ(pidsOf(tracker.idleTooLong(programs, a, t0 + 7300)), (std::vector<std::int32_t>{20, 21}));
    // Asking leaves the tracker as it is, so a later call names the same programs again.
    EXPECT_EQ(pidsOf(tracker.idleTooLong(programs, a, t0 + 9000)), (std::vector<std::int32_t>{20, 21}));
    EXPECT_EQ(tracker.idleSince.size(), 2u);  // nothing forgotten
}
