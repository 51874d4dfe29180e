/*
 * Checks the stages of a requested stop, with the time and the process table passed in, so no
 * process or clock is needed. A call to add files the stop with its (pid, start) pairs and the
 * time of asking. Each check drops the pairs that no longer run and reports a stop when it reaches
 * a new stage: finishing from five seconds, stuck from sixty, or ended once no pair is left. A
 * stage is reported once, and an ended stop leaves the list. The stops vector carries this state
 * from call to call, so the order of add and check matters.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/JsonCoding.hpp"
#include "relief/PendingStops.hpp"

using namespace tolvar;

namespace {

const Date t0{1'700'000'000};
using Kind = PendingStops::Outcome::Kind;

// A fake process table: the (pid, start) pairs that still run.
struct Processes {
    std::set<std::pair<std::int32_t, std::uint64_t>> running;
    // The lambda captures this object by pointer, so the object must outlive it, and later changes
    // to running are seen by it.
    PendingStops::Alive alive() const {
        return [this](std::int32_t pid, std::uint64_t start) { return running.contains({pid, start}); };
    }
};

// Reduces the outcomes to their kinds in order, so one comparison checks both their number and
// their sequence.
std::vector<Kind> kindsOf(const std::vector<PendingStops::Outcome>& outcomes) {
    std::vector<Kind> kinds;
    for (const auto& o : outcomes) kinds.push_back(o.kind);
    return kinds;
}

}  // namespace

TEST(PendingStops, StoppedAtOnce) {
    PendingStops stops;
    Processes procs;
    stops.add({{100, 5000}}, "ollama", "idle for 2 hours", "Stopped ollama.", false, t0);
    // The process table is empty, so the stop counts as ended at the first check, even with no
    // time gone by.
    auto outcomes = stops.check(procs.alive(), t0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, Kind::stopped);
    EXPECT_EQ(outcomes[0].stop.said, "Stopped ollama.");
    // pids keeps only what still runs, so a stop that has ended is handed back with none.
    EXPECT_TRUE(outcomes[0].stop.pids.empty());
    EXPECT_TRUE(stops.stops.empty());
}

TEST(PendingStops, FinishingAtFiveStuckAtSixtyStoppedLateAtSeventyFive) {
    PendingStops stops;
    Processes procs{{{100, 5000}}};
    stops.add({{100, 5000}}, "java", "holding 12 GB while memory is tight", "", true, t0);
    // The limit of five seconds is inclusive: 4.9 s reports nothing and 5.0 s reports finishing.
    EXPECT_TRUE(stops.check(procs.alive(), t0 + 4.9).empty());
    auto finishing = stops.check(procs.alive(), t0 + 5.0);
    EXPECT_EQ(kindsOf(finishing), std::vector<Kind>{Kind::finishing});
    EXPECT_TRUE(finishing[0].stop.finishing);
    EXPECT_EQ(PendingStops::finishingText(finishing[0].stop),
              "Asked java to stop (holding 12 GB while memory is tight). It's finishing its current work first, "
              "which can take minutes when much of it is in swap; Tolvar says when it has stopped.");
    // Finishing has already been told, so nothing is due before 60 s. The stop is not among the
    // stopping rows until it is stuck.
    EXPECT_TRUE(stops.check(procs.alive(), t0 + 59).empty());
    EXPECT_TRUE(stops.stoppingRows().empty());
    auto stuck = stops.check(procs.alive(), t0 + 60);
    EXPECT_EQ(kindsOf(stuck), std::vector<Kind>{Kind::stuck});
    EXPECT_EQ(PendingStops::stuckText(stuck[0].stop),
              "java still hasn't stopped a minute after being asked: it's finishing its work, or waiting on the disk "
              "while memory is short. It ends on its own once done. Forcing it to stop ends it now, and whatever it was "
              "doing is lost.");
    EXPECT_EQ(stops.stuck().size(), 1u);
    // The row carries the time of asking, not the time at which the stop became stuck.
    EXPECT_EQ(stops.stoppingRows(), (std::vector<StoppingProgram>{{100, "java", t0}}));
    EXPECT_TRUE(stops.check(procs.alive(), t0 + 70).empty());

    procs.running.clear();
    auto late = stops.check(procs.alive(), t0 + 75);
    ASSERT_EQ(kindsOf(late), std::vector<Kind>{Kind::stoppedLate});
    // Counted from the request at t0, not from the finishing or stuck report.
    EXPECT_EQ(late[0].seconds, 75);
    EXPECT_EQ(PendingStops::stoppedLateText(late[0].stop, late[0].seconds),
              "java has stopped, after 75 s finishing its work.");
    EXPECT_TRUE(stops.stops.empty());
    EXPECT_TRUE(stops.stoppingRows().empty());
}

TEST(PendingStops, FirstCheckedAfterAMinuteGoesStraightToStuck) {
    PendingStops stops;
    Processes procs{{{100, 1}}};
    stops.add({{100, 1}}, "node", "r", "", false, t0);
    // At 61 s both limits are passed within one check. Only the later stage is reported, but the
    // finishing mark is set as well, and the check at 120 s has nothing left to tell.
    auto outcomes = stops.check(procs.alive(), t0 + 61);
    EXPECT_EQ(kindsOf(outcomes), std::vector<Kind>{Kind::stuck});
    EXPECT_TRUE(outcomes[0].stop.finishing);
    EXPECT_TRUE(stops.check(procs.alive(), t0 + 120).empty());
}

TEST(PendingStops, LateStopDurationsInWords) {
    PendingStops::Stop stop;
    stop.name = "gradle";
    // The unit is chosen before rounding: 89.6 is below 90, so it stays in seconds and reads "90
    // s", while 90 itself is 1.5 minutes and reads "2 min". Halves go up: 74.5 gives 75 s, and 150
    // s is 2.5 minutes and gives 3.
    const std::pair<double, const char*> cases[] = {
        {5, "5 s"},    {74.5, "75 s"}, {89.4, "89 s"}, {89.6, "90 s"},
        {90, "2 min"}, {149, "2 min"}, {150, "3 min"}, {3600, "60 min"},
    };
    for (const auto& [seconds, words] : cases)
        EXPECT_EQ(PendingStops::stoppedLateText(stop, seconds),
                  std::string("gradle has stopped, after ") + words + " finishing its work.")
            << seconds;
}

TEST(PendingStops, PartlyEndedStopKeepsItsRemainingPid) {
    PendingStops stops;
    Processes procs{{{10, 1}, {20, 2}}};
    stops.add({{10, 1}, {20, 2}}, "Chrome", "r", "", false, t0);
    EXPECT_EQ(stops.stops[0].id(), 10);
    // One of two pairs ends, so the stop stays open and reports nothing. id() moves from 10 to 20,
    // so it is not fixed for the life of a stop.
    procs.running.erase({10, 1});
    EXPECT_TRUE(stops.check(procs.alive(), t0 + 1).empty());
    ASSERT_EQ(stops.stops.size(), 1u);
    EXPECT_EQ(stops.stops[0].id(), 20);
}

TEST(PendingStops, ReusedPidWithAnotherStartCountsAsEnded) {
    PendingStops stops;
    Processes procs{{{100, 9999}}};  // pid 100 now belongs to a different process
    stops.add({{100, 5000}}, "java", "r", "Stopped java.", false, t0);
    // The lookup needs both halves of the pair: (100, 5000) is not in the table, though (100,
    // 9999) is.
    EXPECT_EQ(kindsOf(stops.check(procs.alive(), t0 + 1)), std::vector<Kind>{Kind::stopped});
}

TEST(PendingStops, NewRequestReplacesAnyStopSharingAPid) {
    PendingStops stops;
    stops.add({{1, 1}, {2, 2}}, "old", "r", "", false, t0);
    stops.add({{5, 5}}, "other", "r", "", false, t0);
    // Pid 2 is in both requests, so "old" goes as a whole, its pid 1 included, and "new" joins at
    // the end with its own time of asking.
    stops.add({{2, 2}, {3, 3}}, "new", "r", "", false, t0 + 10);
    ASSERT_EQ(stops.stops.size(), 2u);
    EXPECT_EQ(stops.stops[0].name, "other");
    EXPECT_EQ(stops.stops[1].name, "new");
    EXPECT_EQ(stops.stops[1].asked, t0 + 10);
    // A request without pids has nothing to wait for and is not filed.
    stops.add({}, "empty", "r", "", false, t0);
    EXPECT_EQ(stops.stops.size(), 2u);
}

TEST(PendingStops, RemoveAndHolds) {
    PendingStops stops;
    stops.add({{1, 1}, {2, 2}}, "a", "r", "", false, t0);
    stops.add({{3, 3}}, "b", "r", "", false, t0);
    EXPECT_TRUE(stops.holds(2));
    EXPECT_FALSE(stops.holds(4));
    EXPECT_FALSE(stops.remove(4).has_value());
    EXPECT_EQ(stops.stops.size(), 2u);
    // Any pid of a stop finds it, and the whole stop is taken out, so pid 1 is no longer held
    // either.
    auto taken = stops.remove(2);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->name, "a");
    EXPECT_EQ(taken->pids.size(), 2u);
    EXPECT_FALSE(stops.holds(1));
    EXPECT_EQ(stops.stops.size(), 1u);
}

TEST(PendingStops, AStopAlreadyFinishingIsNotAskedAgainAndStillReachesStuck) {
    // The memory guard runs every reading; a program it already asked to stop is skipped while
    // its stop is pending, so the stop keeps its age instead of starting over.
    PendingStops stops;
    Processes procs{{{100, 1}}};
    auto guardRound = [&](Date now) {
        // Without the holds test, add would replace the stop in each round because the pid is
        // shared. Its age would be zero at each check, and it would never reach finishing or
        // stuck.
        if (!stops.holds(100)) stops.add({{100, 1}}, "java", "over its memory guard", "", true, now);
        return stops.check(procs.alive(), now);
    };
    EXPECT_TRUE(guardRound(t0).empty());
    EXPECT_EQ(kindsOf(guardRound(t0 + 10)), std::vector<Kind>{Kind::finishing});
    EXPECT_TRUE(guardRound(t0 + 30).empty());
    EXPECT_EQ(kindsOf(guardRound(t0 + 60)), std::vector<Kind>{Kind::stuck});
    EXPECT_EQ(stops.stops.size(), 1u);
}

TEST(PendingStops, OutcomesFollowTheOrderOfTheStops) {
    PendingStops stops;
    Processes procs{{{2, 2}}};
    stops.add({{1, 1}}, "first", "r", "", false, t0);
    // Asked six seconds before the others, so at t0 it is past the five-second limit and still
    // runs. Its report stays between the two ended ones, because the order of adding counts, not
    // the time of asking.
    stops.add({{2, 2}}, "second", "r", "", false, t0 - 6);
    stops.add({{3, 3}}, "third", "r", "", false, t0);
    auto outcomes = stops.check(procs.alive(), t0);
    EXPECT_EQ(kindsOf(outcomes), (std::vector<Kind>{Kind::stopped, Kind::finishing, Kind::stopped}));
    EXPECT_EQ(outcomes[1].stop.name, "second");
}

TEST(StoppingProgram, JsonForm) {
    StoppingProgram row{321, "java", t0};
    json j = row;
    EXPECT_EQ(j, json::parse(R"({"pid":321,"name":"java","since":"2023-11-14T22:13:20Z"})"));
    EXPECT_EQ(decode<StoppingProgram>(j.dump()), row);
    // Decoding fills in no defaults: a missing "since" or a pid given as text yields no value at
    // all.
    EXPECT_FALSE(decode<StoppingProgram>(R"({"pid":321,"name":"java"})").has_value());
    EXPECT_FALSE(decode<StoppingProgram>(R"({"pid":"321","name":"java","since":"2023-11-14T22:13:20Z"})"));
}
