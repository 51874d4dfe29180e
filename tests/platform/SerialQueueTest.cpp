/*
 * Exercises SerialQueue in its two forms: one that runs tasks on its own thread, and a manual one
 * that runs them when the test pumps it. Tasks go in through async, sync and after, and record
 * what they did in locals captured by reference, so each test waits for them or drains the queue
 * before it reads the results. An empty sync often serves as that wait, because it returns once
 * the work queued ahead of it has run. Manual queues with a ManualClock make delays exact without
 * real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Counter.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/DispatchClock.hpp"
#include "platform/dispatch/SerialQueue.hpp"

using namespace tolvar;
using tolvar::test::Counter;

namespace {

// Collects what the dispatch layer logs while it lives.
struct LogCapture {
    // Guards lines, since the hook can be called on a queue's thread while the test reads from its
    // own.
    std::mutex mutex;
    std::vector<std::string> lines;
    LogCapture() {
        setDispatchLogHook([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // The hook holds a pointer to this object, so it is removed before the members go. Declare the
    // capture before the queue whose log it collects; the queue is then destroyed first.
    ~LogCapture() { setDispatchLogHook(nullptr); }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

}  // namespace

TEST(SerialQueue, RunsManyTasksOneAtATimeInQueueOrder) {
    SerialQueue q("tolvar.test");
    constexpr int producers = 4;
    constexpr int perProducer = 5000;
    // Has no lock of its own: the tasks write to it one at a time, and the test reads it after the
    // final sync.
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                q.async([&, p, i] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another task was still between its two counter steps.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    // The producers have been joined, so all 4 x 5000 = 20000 tasks are ahead of this one and have
    // finished when it returns.
    q.sync([] {});
    EXPECT_FALSE(overlapped);
    for (int p = 0; p < producers; ++p) {
        // Stops the test on a short list, which would otherwise be indexed past its end below.
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(SerialQueue, SyncFromAnotherThreadRunsOnTheQueueAndReturnsItsValue) {
    SerialQueue q("tolvar.brain");
    std::vector<int> order;
    q.async([&] { order.push_back(1); });
    std::thread::id ran;
    int value = q.sync([&] {
        order.push_back(2);
        ran = std::this_thread::get_id();
        return q.isCurrent() ? 42 : -1;
    });
    EXPECT_EQ(value, 42);
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_FALSE(q.isCurrent());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));  // queued work before it ran first

    // Another queue's thread may wait on it too.
    SerialQueue other("tolvar.work");
    // The inner sync blocks the second queue's thread while the first queue runs the task, and the
    // label travels back through both calls.
    std::string label = other.sync([&] { return q.sync([&] { return q.label(); }); });
    EXPECT_EQ(label, "tolvar.brain");
}

TEST(SerialQueue, SyncHandsBackWhatTheTaskThrowsAndTheQueueGoesOn) {
    SerialQueue q("tolvar.test");
    EXPECT_THROW(q.sync([] { throw std::runtime_error("bad"); }), std::runtime_error);
    EXPECT_EQ(q.sync([] { return 5; }), 5);
}

TEST(SerialQueue, SyncOntoItselfIsRefused) {
    SerialQueue threaded("tolvar.test");
    auto manualClock = std::make_shared<ManualClock>();
    SerialQueue manual("tolvar.manual", SerialQueue::Manual{manualClock});
    for (SerialQueue* q : {&threaded, &manual}) {
        std::atomic<int> refused{0};
        std::atomic<bool> innerRan{false};
        q->async([&, q] {
            try {
                // Waiting here would be a deadlock, as the queue cannot reach the inner task until
                // the current one returns. The call throws logic_error instead and drops the inner
                // task.
                q->sync([&] { innerRan = true; });
            } catch (const std::logic_error&) {
                ++refused;
            }
        });
        if (q->isManual()) {
            q->runUntilIdle();
        } else {
            // The task refers to locals of this loop pass, so it must finish before the pass ends.
            q->sync([] {});
        }
        EXPECT_EQ(refused, 1) << q->label();
        EXPECT_FALSE(innerRan) << q->label();
    }
}

TEST(SerialQueue, AfterRunsByDeadlineThenQueueOrderOnTheQueueClock) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue q("tolvar.test", SerialQueue::Manual{clock});
    std::vector<std::string> ran;
    // The delays are given out of order on purpose, and the two tasks due at 2 show that equal
    // deadlines keep the order in which they were queued.
    q.after(3, [&] { ran.push_back("c@3"); });
    q.after(1, [&] { ran.push_back("a@1"); });
    q.after(2, [&] { ran.push_back("b1@2"); });
    q.after(2, [&] { ran.push_back("b2@2"); });
    DelayedTask dropped = q.after(1.5, [&] { ran.push_back("dropped"); });
    q.after(0, [&] { ran.push_back("now"); });
    q.async([&] { ran.push_back("async"); });

    q.runUntilIdle();
    // Even a delay of 0 goes through the deadline list: what was queued by then runs first.
    EXPECT_EQ(ran, (std::vector<std::string>{"async", "now"}));
    EXPECT_TRUE(dropped.isPending());
    // The first cancel reports that it stopped the task; a second one finds nothing left to stop
    // and returns false.
    EXPECT_TRUE(dropped.cancel());
    EXPECT_FALSE(dropped.cancel());
    EXPECT_FALSE(dropped.isPending());

    struct Step {
        double advance;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        {0.999, {"async", "now"}},
        {0.001, {"async", "now", "a@1"}},
        {5.0, {"async", "now", "a@1", "b1@2", "b2@2", "c@3"}},
    };
    // The advances add up, so the checks happen at 0.999, 1 and 6 seconds after the start. The
    // last jump passes the deadlines at 2 and 3 together, and those tasks still run in deadline
    // order.
    for (const auto& step : steps) {
        clock->advance(step.advance);
        q.runUntilIdle();
        EXPECT_EQ(ran, step.expected) << "after advancing " << step.advance;
    }
}

TEST(SerialQueue, AfterOnItsOwnThreadKeepsDeadlineOrder) {
    SerialQueue q("tolvar.test");
    std::mutex m;
    std::vector<int> order;
    Counter done;
    // Queued with delays of 0.03, 0.01 and 0.02 seconds, so the expected order differs from the
    // queueing order.
    for (int k : {3, 1, 2}) {
        q.after(0.01 * k, [&, k] {
            {
                std::lock_guard lock(m);
                order.push_back(k);
            }
            done.add();
        });
    }
    DelayedTask ran = q.after(0, [&] { done.add(); });
    // Three delayed tasks and the one with no delay make four counts.
    ASSERT_TRUE(done.waitFor(4));
    EXPECT_FALSE(ran.cancel());  // it already ran
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, WhatEscapesATaskIsLoggedAndTheQueueKeepsWorking) {
    LogCapture log;
    SerialQueue q("tolvar.work");
    std::vector<int> ran;
    q.async([&] { ran.push_back(1); });
    q.async([] { throw std::runtime_error("disk gone"); });
    q.async([] { throw 42; });
    q.after(0, [] { throw std::logic_error("late"); });
    q.async([&] { ran.push_back(2); });
    q.sync([] {});
    q.sync([] {});  // the delayed one is due at once; give it a pass
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    auto lines = log.all();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tolvar.work: a task failed: disk gone");
    EXPECT_EQ(lines[1], "tolvar.work: a task failed with an unknown exception");
    EXPECT_EQ(lines[2], "tolvar.work: a task failed: late");
}

TEST(SerialQueue, StopRunsWhatWasQueuedThenRefusesMore) {
    auto q = std::make_unique<SerialQueue>("tolvar.test");
    std::atomic<int> ran{0};
    // Holds the first task back until stop has been called, so the 100 tasks after it are still
    // waiting at that moment.
    std::atomic<bool> release{false};
    q->async([&] {
        while (!release) std::this_thread::yield();
        ++ran;
    });
    for (int i = 0; i < 100; ++i) q->async([&] { ++ran; });
    DelayedTask later = q->after(60, [&] { ran += 1000; });
    // stop blocks until the queue's thread is done, and that thread waits for release, so calling
    // stop here directly would hang the test.
    std::thread stopper([&] { q->stop(); });
    while (!q->isStopped()) std::this_thread::yield();
    release = true;
    stopper.join();  // stop() waits for the thread
    // The held task and the 100 behind it give 101; the task due in 60 seconds would have added
    // 1000.
    EXPECT_EQ(ran, 101);
    q->async([&] { ++ran; });
    EXPECT_THROW(q->sync([] {}), std::logic_error);
    // A refused delayed task comes back as a handle that is not pending, where sync throws and
    // async drops the task silently.
    EXPECT_FALSE(q->after(0, [&] { ++ran; }).isPending());
    q.reset();
    EXPECT_EQ(ran, 101);
    EXPECT_TRUE(later.isPending());  // never started: the queue went first
}

TEST(SerialQueue, StoppingFromItsOwnTaskEndsCleanly) {
    auto q = std::make_unique<SerialQueue>("tolvar.test");
    Counter done;
    q->async([&] {
        q->stop();  // must not wait for itself
        done.add();
    });
    ASSERT_TRUE(done.waitFor(1));
    q.reset();  // joins the finished thread
    SUCCEED();
}

TEST(SerialQueue, ManualQueueRunsOnlyWhenPumpedAndKnowsWhoRunsIt) {
    SerialQueue q("tolvar.manual", SerialQueue::Manual{});
    std::vector<bool> current;
    q.async([&] {
        current.push_back(q.isCurrent());
        q.async([&] { current.push_back(q.isCurrent()); });  // queued by a task: same drain
    });
    EXPECT_TRUE(current.empty());
    EXPECT_FALSE(q.isCurrent());
    // The drain picks up the task queued by the first task too, so both count towards the result.
    EXPECT_GE(q.runUntilIdle(), 2u);
    EXPECT_EQ(current, (std::vector<bool>{true, true}));
    EXPECT_EQ(q.runUntilIdle(), 0u);

    // Pumping from inside its own task would break the one-at-a-time promise.
    bool refused = false;
    q.async([&] {
        try {
            q.runUntilIdle();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    q.runUntilIdle();
    EXPECT_TRUE(refused);

    SerialQueue threaded("tolvar.test");
    EXPECT_THROW(threaded.runUntilIdle(), std::logic_error);
}

TEST(SerialQueue, ManualQueueWaitsForWorkFromOtherThreads) {
    SerialQueue q("tolvar.manual", SerialQueue::Manual{});
    std::atomic<int> ran{0};
    std::thread producer([&] { q.async([&] { ++ran; }); });
    // The bound of 200 passes lets a lost task fail the test instead of hanging it.
    for (int i = 0; i < 200 && ran == 0; ++i) q.runOnce(0.1);
    producer.join();
    EXPECT_EQ(ran, 1);
}
