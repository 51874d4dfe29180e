/*
 * Checks when a TimerSource fires and how close deadlines are merged into one wake. Most tests use
 * a manual queue on a clock that moves by hand: each step sets the time, drains the queue and
 * compares the list of fire times, so no real waiting is involved. A timer has to be given a
 * handler, scheduled and resumed before it fires. The last test runs a real timer on a threaded
 * queue, where a mutex and condition variable carry the count back to the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/DispatchClock.hpp"
#include "platform/dispatch/EventLoop.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/TimerSource.hpp"

using namespace tolvar;

namespace {

struct ManualTimer : ::testing::Test {
    // Starts at 500 and not 0, so a deadline wrongly taken as an absolute time would show. It is
    // declared before the queue, whose initializer uses it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(500.0);
    SerialQueue queue{"tolvar.brain", SerialQueue::Manual{clock}};
    std::vector<double> fired;  // clock times of the fires

    void listen(TimerSource& t) {
        t.setHandler([this] {
            EXPECT_TRUE(queue.isCurrent());
            // Fire times are compared exactly, which works because values such as 4.5 survive
            // adding and subtracting 500 without rounding.
            fired.push_back(clock->now() - 500.0);
        });
    }
    // Moves the clock to `at` seconds after the start and drains.
    void moveTo(double at) {
        clock->set(500.0 + at);
        queue.runUntilIdle();
    }
};

}  // namespace

TEST_F(ManualTimer, FiresAtOnceThenEveryIntervalAndCollapsesMissedFires) {
    TimerSource timer(queue);
    listen(timer);
    timer.schedule(0, 2, 0.5);  // the helper's tick: at once, then every 2 s with 500 ms leeway
    queue.runUntilIdle();
    EXPECT_TRUE(fired.empty()) << "a source starts suspended";
    timer.resume();

    struct Step {
        double at;
        std::vector<double> fires;
    };
    // Deadlines stay on the grid 0, 2, 4 and so on, however late a fire is. The one due at 4 is
    // delivered at 4.5, and the next still comes at 6, not 6.5.
    const Step steps[] = {
        {0, {0}},
        {1.999, {0}},
        {2, {0, 2}},
        {4.5, {0, 2, 4.5}},
        {5.9, {0, 2, 4.5}},
        {6, {0, 2, 4.5, 6}},
        {13.5, {0, 2, 4.5, 6, 13.5}},  // 8, 10 and 12 were missed: one fire for all
        {13.9, {0, 2, 4.5, 6, 13.5}},  // still on the grid: next at 14
        {14, {0, 2, 4.5, 6, 13.5, 14}},
    };
    for (const auto& step : steps) {
        moveTo(step.at);
        EXPECT_EQ(fired, step.fires) << "at " << step.at;
    }
}

TEST_F(ManualTimer, ReArmingFromItsHandlerStartsTheNewIntervalFromNow) {
    TimerSource timer(queue);
    int interval = 2;
    timer.setHandler([&] {
        fired.push_back(clock->now() - 500.0);
        // As the tick does: 10 s with a quarter leeway once nobody watches.
        if (interval != 10) {
            interval = 10;
            // Runs inside the fire at 0, so the next one is due at 0 + 10 = 10. The old deadline
            // at 2 must be gone, or the list would contain a 2.
            timer.schedule(10, 10, 2.5);
        }
    });
    timer.schedule(0, 2, 0.5);
    timer.resume();
    for (double at : {0.0, 2.0, 9.99, 10.0, 19.0, 20.0, 30.0}) moveTo(at);
    EXPECT_EQ(fired, (std::vector<double>{0, 10, 20, 30}));
}

TEST_F(ManualTimer, OneShotFiresOnceAndCanBeSetAgain) {
    TimerSource timer(queue);
    listen(timer);
    // An interval of 0 means a single fire.
    timer.schedule(5, 0);
    timer.resume();
    for (double at : {4.0, 5.0, 10.0, 50.0}) moveTo(at);
    EXPECT_EQ(fired, (std::vector<double>{5}));
    // The delay counts from the current clock time, 50, so the fire comes at 51 and not at 50.5. A
    // negative interval is a single fire too.
    timer.schedule(1, -1);
    for (double at : {50.5, 51.0, 60.0}) moveTo(at);
    EXPECT_EQ(fired, (std::vector<double>{5, 51}));
}

TEST_F(ManualTimer, SuspendHoldsFiresAndResumeDeliversOneForAllMissed) {
    TimerSource timer(queue);
    listen(timer);
    timer.schedule(1, 1);
    timer.resume();
    moveTo(1);
    timer.suspend();
    // The fires due at 2, 3 and 4 pass while the timer is suspended.
    moveTo(4.5);
    EXPECT_EQ(fired, (std::vector<double>{1}));
    timer.resume();
    // The clock still stands at 4.5, so the one fire for those three is recorded there, and the
    // next comes on the grid at 5.
    queue.runUntilIdle();
    moveTo(4.9);
    moveTo(5);
    EXPECT_EQ(fired, (std::vector<double>{1, 4.5, 5}));
    EXPECT_TRUE(timer.isResumed());
}

TEST_F(ManualTimer, CancelStopsForGoodAndRunsTheCancelHandlerOnTheQueue) {
    auto timer = std::make_unique<TimerSource>(queue);
    listen(*timer);
    bool cancelledOnQueue = false;
    // Records whether it ran on the queue. It stays false if the handler is not called at all, so
    // the check at the end covers both.
    timer->setCancelHandler([&] { cancelledOnQueue = queue.isCurrent(); });
    timer->schedule(0, 1);
    timer->resume();
    moveTo(0);
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    timer->resume();        // no effect once cancelled
    timer->schedule(0, 1);  // no effect once cancelled
    moveTo(10);
    EXPECT_EQ(fired, (std::vector<double>{0}));
    EXPECT_TRUE(cancelledOnQueue);

    // Destroying a source cancels it as well.
    auto other = std::make_unique<TimerSource>(queue);
    listen(*other);
    other->schedule(1, 1);
    other->resume();
    // Destroyed before its first deadline, so moving the clock well past it must add nothing to
    // the list.
    other.reset();
    moveTo(20);
    EXPECT_EQ(fired, (std::vector<double>{0}));
}

TEST_F(ManualTimer, AHandlerThatThrowsIsLoggedAndTheTimerKeepsFiring) {
    std::vector<std::string> lines;
    setDispatchLogHook([&](const std::string& line) { lines.push_back(line); });
    TimerSource timer(queue);
    int calls = 0;
    timer.setHandler([&] {
        ++calls;
        throw std::runtime_error("reading failed");
    });
    timer.schedule(0, 2);
    timer.resume();
    // Each move reaches one deadline, and the exception from one fire must not keep the next from
    // being scheduled.
    for (double at : {0.0, 2.0, 4.0}) moveTo(at);
    setDispatchLogHook(nullptr);
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tolvar.brain: a task failed: reading failed");
}

TEST(TimerCoalescing, WakesLateEnoughToServeNeighboursButNeverPastALeeway) {
    // With no timers there is nothing to wake for, which is expressed as an infinite wake time.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<std::pair<double, double>> timers;  // deadline, leeway
        double wake;
    };
    // The expected values follow one rule: take the smallest deadline plus leeway as the limit,
    // then wake at the latest deadline not past it. For {10, 2.5}, {11, 0} and {12, 5} the sums
    // are 12.5, 11 and 17, so the limit is 11 and the wake is at 11. For {10, 0.5} and {11, 0} the
    // limit is 10.5, which leaves 10.
    const Case cases[] = {
        {{}, inf},
        {{{10, 0}}, 10},
        {{{10, 2.5}}, 10},                    // alone: on time
        {{{10, 2.5}, {11, 0}}, 11},           // the tick waits for its neighbour
        {{{10, 0.5}, {11, 0}}, 10},           // too far for the leeway
        {{{10, 2.5}, {11, 0}, {12, 5}}, 11},  // 12 is past the first one's leeway
        {{{12, 0}, {10, 3}, {11, 3}}, 12},    // order of the list does not matter
        {{{10, -1}, {10.5, 0}}, 10},          // a negative leeway counts as none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coalescedWake(c.timers), c.wake) << c.timers.size() << " timers";
    }
}

TEST(TimerSource, RealTimerOnItsOwnQueueFiresRepeatedlyOnThatQueue) {
    SerialQueue queue("tolvar.brain");
    std::mutex m;
    std::condition_variable changed;
    int fires = 0;
    bool alwaysOnQueue = true;
    // Declared after the state its handler uses, so the timer is destroyed first.
    TimerSource timer(queue);
    timer.setHandler([&] {
        std::lock_guard lock(m);
        if (!queue.isCurrent()) alwaysOnQueue = false;
        ++fires;
        changed.notify_all();
    });
    timer.schedule(0, 0.002, 0.001);
    timer.resume();
    {
        std::unique_lock lock(m);
        // Waits for five fires, not an exact number, because a real timer may fire again before
        // the test looks. The 20 seconds are just an upper bound; the wait ends as soon as the
        // count is reached.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return fires >= 5; }));
    }
    timer.cancel();
    // Must come before the lock below: a handler still running needs the mutex to finish, and sync
    // waits for that handler.
    queue.sync([] {});  // a fire already picked up has finished by now
    std::lock_guard lock(m);
    EXPECT_TRUE(alwaysOnQueue);
}
