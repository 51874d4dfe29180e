/*
 * Checks a queue whose tasks run on the thread that calls run(), until a task calls stop(). Other
 * threads, a timer and a delayed task feed it, and the tasks append to a plain vector that the
 * assertions read only after run() has returned. A task that never reached stop() would leave the
 * test hanging in run().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/TimerSource.hpp"

using namespace tolvar;

TEST(MainQueue, RunsOnTheCallingThreadWhatOtherThreadsQueueUntilStopped) {
    MainQueue main;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    SerialQueue brain("tolvar.brain");
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            main.async([&, i] {
                if (std::this_thread::get_id() != mainThread || !main.isCurrent()) allOnMain = false;
                order.push_back(i);
            });
        }
        // The brain queue waits on the main queue, as the helper's publish hook never does but could.
        int answer = brain.sync([&] { return main.sync([] { return 7; }); });
        // The nested sync() above can only return once run() is serving tasks on the test's
        // thread. Its 7 is queued behind the 200 numbers, so 201 entries also prove that the -1
        // was dropped.
        main.async([&, answer] {
            order.push_back(answer);
            main.stop();
            main.async([&] { order.push_back(-1); });  // after stop(): dropped
        });
    });
    main.run();
    other.join();
    EXPECT_TRUE(allOnMain);
    ASSERT_EQ(order.size(), 201u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(order.back(), 7);
    EXPECT_FALSE(main.isCurrent());
    main.run();  // already stopped: returns at once
}

TEST(MainQueue, TimersAndDelayedTasksFireInsideRun) {
    MainQueue main;
    std::vector<std::string> seen;
    TimerSource timer(main);
    int ticks = 0;
    timer.setHandler([&] {
        seen.push_back("tick");
        // Ticks one and two return here. The third suspends the timer, so the count stays at three
        // while the delayed task waits.
        if (++ticks < 3) return;
        timer.suspend();
        main.after(0.001, [&] {
            seen.push_back("after");
            main.stop();
        });
    });
    timer.schedule(0, 0.005, 0.001);
    timer.resume();
    // Joined before run() starts, so this task must wait in the queue and run later.
    std::thread([&] { main.async([&] { seen.emplace_back("from another thread"); }); }).join();
    main.run();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("tick")), 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("from another thread")), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "after");
}
