#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "platform/dispatch/UtilityPool.hpp"

using namespace tolvar;

namespace {

// Blocked before main starts, while this is the only thread, so every thread the tests start
// inherits the mask: a SIGUSR1 sent to the process can then only be read through a signalfd.
const bool blockedAtStart = blockSignals({SIGUSR1, SIGUSR2});

bool isPending(int signal) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

// Takes a pending signal away so the next test starts clean.
void consume(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) == signal) {
    }
}

}  // namespace

TEST(SignalSource, ASignalToTheProcessReachesTheQueueWhileOtherThreadsRun) {
    ASSERT_TRUE(blockedAtStart);
    // Declared before the threads that read it, and cleared however the test ends, so those
    // threads finish before it goes.
    std::atomic<bool> busy{true};
    SerialQueue brain("tolvar.brain");
    SerialQueue work("tolvar.work");
    UtilityPool pool(3);
    struct StopBusy {
        std::atomic<bool>& busy;
        ~StopBusy() { busy = false; }
    } stopBusy{busy};

    // Keep other threads busy while the signal comes.
    for (int i = 0; i < 3; ++i) {
        pool.async([&] {
            while (busy) std::this_thread::yield();
        });
    }
    work.async([&] {
        while (busy) std::this_thread::yield();
    });

    std::mutex m;
    std::condition_variable arrived;
    std::vector<int> got;
    bool onBrain = false;
    SignalSource source(brain, {SIGUSR1});
    ASSERT_TRUE(source.isValid());
    source.setHandler([&](int signal) {
        std::lock_guard lock(m);
        got.push_back(signal);
        onBrain = brain.isCurrent();
        arrived.notify_all();
    });
    source.resume();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(120), [&] { return !got.empty(); }));
        EXPECT_EQ(got, (std::vector<int>{SIGUSR1}));
        EXPECT_TRUE(onBrain);
    }
    busy = false;
    EXPECT_FALSE(isPending(SIGUSR1));
}

TEST(SignalSource, SuspendedSourceLeavesTheSignalPendingUntilResumed) {
    SerialQueue queue("tolvar.brain", SerialQueue::Manual{});
    std::vector<int> got;
    SignalSource source(queue, {SIGUSR1, SIGUSR2});
    source.setHandler([&](int signal) { got.push_back(signal); });

    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    queue.runUntilIdle();
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(isPending(SIGUSR2));

    source.resume();
    queue.runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{SIGUSR2}));
    EXPECT_FALSE(isPending(SIGUSR2));

    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    queue.runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{SIGUSR2, SIGUSR1}));

    source.cancel();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    queue.runUntilIdle();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(isPending(SIGUSR1));
    consume(SIGUSR1);
}

TEST(SignalSource, ASignalLeftUnblockedIsReportedThroughTheLogHook) {
    std::vector<std::string> lines;
    setDispatchLogHook([&](const std::string& line) { lines.push_back(line); });
    SerialQueue queue("tolvar.brain", SerialQueue::Manual{});
    // SIGWINCH is ignored by default, so nothing happens to the test if one arrives.
    SignalSource source(queue, {SIGWINCH});
    setDispatchLogHook(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "tolvar.brain: signal " + std::to_string(SIGWINCH) +
                            " is not blocked; block it in main before threads start");
    EXPECT_TRUE(source.isValid());
}
