/*
 * Runs a worker pool through its entry points: async queues a task, after queues one with a delay,
 * and concurrentPerform spreads a loop over threads and returns once its iterations are done. The
 * tasks capture locals of the test by reference, so a test waits on a Counter or stops the pool
 * before it reads the results or lets those locals go. Checks rest on counts and on forced
 * meetings between threads rather than on measured time, apart from the short delays given to
 * after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.hpp"
#include "Counter.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/UtilityPool.hpp"

using namespace tolvar;
using tolvar::test::Counter;

TEST(UtilityPool, ConcurrentPerformCallsEveryIndexExactlyOnce) {
    for (int threads : {1, 3}) {
        UtilityPool pool(threads);
        // 0 must return without a call, 1 and 2 are fewer than the three threads, and 5000 makes
        // the threads compete for indices. One pool serves the sizes in turn, so nothing may carry
        // over from the loop before.
        for (std::size_t n : {0, 1, 2, 7, 5000}) {
            std::vector<std::atomic<int>> calls(n);
            pool.concurrentPerform(n, [&](std::size_t i) { calls[i].fetch_add(1); });
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << n << " with " << threads << " threads";
            }
        }
    }
}

TEST(UtilityPool, ConcurrentPerformSpreadsOverThreadsAndGathersUnderALock) {
    UtilityPool pool(3);
    std::mutex m;
    std::vector<std::size_t> slots(64, 0);
    std::set<std::thread::id> threads;
    std::atomic<int> waiting{0};
    pool.concurrentPerform(64, [&](std::size_t i) {
        // The first iterations hold on until a second thread joins in, which proves the fan-out
        // without timing anything.
        if (i < 2) {
            waiting.fetch_add(1);
            while (waiting.load() < 2) std::this_thread::yield();
        }
        // Taken after the wait above: a thread spinning with the lock held would keep the other
        // early iteration from raising the count, and both would hang.
        std::lock_guard lock(m);
        slots[i] = i * i;
        threads.insert(std::this_thread::get_id());
    });
    // No lock is needed here, because concurrentPerform has returned and no iteration still
    // writes.
    for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], i * i);
    // Only iterations 0 and 1 are forced onto different threads; the other 62 may go to whichever
    // thread is free, so 2 is the most that can be demanded.
    EXPECT_GE(threads.size(), 2u);
}

TEST(UtilityPool, ConcurrentPerformFinishesTheRestAndRethrowsTheFirstFailure) {
    UtilityPool pool(2);
    std::vector<std::atomic<int>> calls(100);
    EXPECT_THROW(pool.concurrentPerform(100,
                                        [&](std::size_t i) {
                                            // Counted before the throw, so index 50 too must show
                                            // exactly 1, like the 49 indices after it.
                                            calls[i].fetch_add(1);
                                            if (i == 50) throw std::runtime_error("folder vanished");
                                        }),
                 std::runtime_error);
    for (auto& c : calls) ASSERT_EQ(c.load(), 1);
}

TEST(UtilityPool, ConcurrentPerformFromInsideBusyPoolTasksStillFinishes) {
    UtilityPool pool(2);
    Counter done;
    std::atomic<int> total{0};
    // Both workers run a loop of their own at once: neither may wait for the other's workers.
    for (int k = 0; k < 2; ++k) {
        pool.async([&] {
            EXPECT_TRUE(pool.isCurrent());
            pool.concurrentPerform(500, [&](std::size_t) { total.fetch_add(1); });
            done.add();
        });
    }
    ASSERT_TRUE(done.waitFor(2));
    // Two loops of 500 each, and both have finished because done is marked only after
    // concurrentPerform returns.
    EXPECT_EQ(total.load(), 1000);
    EXPECT_FALSE(pool.isCurrent());
}

TEST(UtilityPool, TasksAllRunAndWhatEscapesIsLogged) {
    std::mutex m;
    std::vector<std::string> lines;
    // The hook can be called on a worker thread, so the list is guarded by the mutex.
    setDispatchLogHook([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    {
        UtilityPool pool(3, "tolvar.utility");
        std::atomic<int> ran{0};
        for (int i = 0; i < 1000; ++i) pool.async([&] { ran.fetch_add(1); });
        // An exception that left a thread's function would end the whole process; the pool has to
        // catch it and turn it into a line of its label and the exception's text.
        pool.async([] { throw std::runtime_error("docker did not answer"); });
        pool.stop();  // runs what was queued
        EXPECT_EQ(ran.load(), 1000);
        pool.async([&] { ran.fetch_add(1); });  // dropped after stop
        EXPECT_EQ(ran.load(), 1000);
    }
    // Removed before lines and m go out of scope, since the hook refers to both.
    setDispatchLogHook(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"tolvar.utility: a task failed: docker did not answer"}));
}

TEST(UtilityPool, ADelayedTaskCancelledInTimeNeverRuns) {
    // With a single worker, tasks cannot overtake each other between being handed over and being
    // noted.
    UtilityPool pool(1);
    std::mutex m;
    std::vector<std::string> order;
    Counter done;
    auto note = [&](std::string what) {
        return [&, what] {
            {
                std::lock_guard lock(m);
                order.push_back(what);
            }
            // Marked after the entry is stored, so whoever sees the count also finds the entry.
            done.add();
        };
    };
    // A watchdog that the finished child cancels.
    DelayedTask watchdog = pool.after(0.02, note("watchdog"));
    pool.after(0.03, note("late"));
    pool.after(0.01, note("early"));
    bool cancelled = watchdog.cancel();
    // A successful cancel leaves two tasks to wait for; a cancel that came too late leaves three.
    ASSERT_TRUE(done.waitFor(cancelled ? 2 : 3));
    pool.stop();  // anything forwarded to the workers has run (or been skipped) by now
    std::lock_guard lock(m);
    if (cancelled) {
        EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
    } else {
        // The scheduler may in principle have started it first on a badly loaded machine.
        EXPECT_EQ(order, (std::vector<std::string>{"early", "watchdog", "late"}));
    }
    EXPECT_FALSE(watchdog.isPending());
}

TEST(UtilityPool, TheSharedPoolIsOneAndWorks) {
    UtilityPool& a = UtilityPool::shared();
    EXPECT_EQ(&a, &UtilityPool::shared());
    EXPECT_EQ(a.label(), "tolvar.utility");
    EXPECT_GE(a.threadCount(), 2);
    Counter done;
    a.async([&] { done.add(); });
    a.after(0, [&] { done.add(); });
    EXPECT_TRUE(done.waitFor(2));
}

TEST(UtilityPool, WorkersStartAsTasksComeAndEndOnceIdle) {
    // Workers that end as soon as no task is left for them.
    UtilityPool pool(3, "tolvar.test", 0);
    EXPECT_EQ(pool.liveWorkers(), 0);  // none until there is work
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> calls{0};
        pool.concurrentPerform(200, [&](std::size_t) { ++calls; });
        EXPECT_EQ(calls.load(), 200);
        // Workers may already have ended by now, so only the upper bound is certain.
        EXPECT_LE(pool.liveWorkers(), 3);
        // Polled, because workers end on their own some time after the loop has returned.
        EXPECT_TRUE(tolvar::test::waitFor([&] { return pool.liveWorkers() == 0; }, 1));
        Counter ran;
        for (int i = 0; i < 5; ++i) pool.async([&] { ran.add(); });
        ASSERT_TRUE(ran.waitFor(5));  // new workers take what comes next
        EXPECT_TRUE(tolvar::test::waitFor([&] { return pool.liveWorkers() == 0; }, 1));
    }
    pool.stop();
    EXPECT_EQ(pool.liveWorkers(), 0);
}
