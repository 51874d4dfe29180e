#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ChildProcess.hpp"
#include "Counter.hpp"
#include "platform/dispatch/EventLoop.hpp"

using namespace tolvar;
using tolvar::test::Counter;
using tolvar::test::waitFor;

namespace {

// A loop on threads of its own that end as soon as it has nothing to wait for.
std::shared_ptr<EventLoop> endingLoop() {
    auto loop = std::make_shared<EventLoop>("tolvar.test", nullptr);
    loop->startThread(0);
    return loop;
}

}  // namespace

TEST(EventLoop, ItsThreadStartsWithWorkEndsWithNoneAndTheNextTaskStartsAnother) {
    auto loop = endingLoop();
    EXPECT_FALSE(loop->hasThread());  // nothing to do yet: no thread waits for it

    Counter ran;
    std::atomic<bool> onItsThread{true};
    auto task = [&] {
        if (!loop->isCurrent()) onItsThread = false;
        ran.add();
    };
    ASSERT_TRUE(loop->post(task));
    ASSERT_TRUE(ran.waitFor(1));
    EXPECT_TRUE(waitFor([&] { return !loop->hasThread(); }, 1));

    ASSERT_TRUE(loop->post(task));
    ASSERT_TRUE(ran.waitFor(2));
    EXPECT_TRUE(onItsThread);
    EXPECT_TRUE(waitFor([&] { return !loop->hasThread(); }, 1));
    loop->stopAndJoin();
}

TEST(EventLoop, TasksStayOneAtATimeAndInOrderWhileItsThreadComesAndGoes) {
    auto loop = endingLoop();
    constexpr int producers = 4;
    constexpr int perProducer = 3000;
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                loop->post([&, p, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                });
                // Now and then the queue runs dry, so its thread ends and another starts.
                if (i % 97 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();
    loop->stopAndJoin();  // runs what was queued, whichever thread is left to do it

    EXPECT_FALSE(overlapped);
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i) ASSERT_EQ(seen[p][i], i);
    }
    EXPECT_FALSE(loop->hasThread());
}

TEST(EventLoop, AnArmedTimerAndAWatchedDescriptorEachKeepItsThreadUntilTheyAreDone) {
    auto loop = endingLoop();
    Counter fired;
    // Nothing queued: only the timer is there to be waited for.
    (void)loop->postAfter(0.05, [&] { fired.add(); });
    EXPECT_TRUE(loop->hasThread());
    ASSERT_TRUE(fired.waitFor(1));
    EXPECT_TRUE(waitFor([&] { return !loop->hasThread(); }, 1));

    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    Counter readable;
    std::uint64_t watch = loop->addWatch(fd, 0x001 /* EPOLLIN */, true, [&](std::uint32_t) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
        readable.add();
    });
    EXPECT_FALSE(loop->hasThread());  // made, not yet watched
    ASSERT_TRUE(loop->setWatchActive(watch, true));
    EXPECT_TRUE(loop->hasThread());
    std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_TRUE(readable.waitFor(1));
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_TRUE(readable.waitFor(2));  // still watched after a wait with nothing else to do
    EXPECT_TRUE(loop->hasThread());
    loop->removeWatch(watch);
    ASSERT_TRUE(loop->post([] {}));  // a task, so the thread looks again and finds nothing
    EXPECT_TRUE(waitFor([&] { return !loop->hasThread(); }, 1));
    loop->stopAndJoin();
}

TEST(EventLoop, StopRunsWhatWasQueuedAndThenTakesNoMoreAndStartsNoThread) {
    auto loop = endingLoop();
    std::atomic<int> ran{0};
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(loop->post([&] { ++ran; }));
    loop->stopAndJoin();
    EXPECT_EQ(ran.load(), 500);
    EXPECT_FALSE(loop->hasThread());
    EXPECT_FALSE(loop->post([&] { ++ran; }));
    EXPECT_FALSE(loop->hasThread());
}

TEST(EventLoop, ALoopThatNeverEndsItsThreadKeepsItWithNothingToDo) {
    auto loop = std::make_shared<EventLoop>("tolvar.test", nullptr);
    loop->startThread();
    EXPECT_TRUE(loop->hasThread());
    Counter ran;
    ASSERT_TRUE(loop->post([&] { ran.add(); }));
    ASSERT_TRUE(ran.waitFor(1));
    EXPECT_TRUE(loop->hasThread());
    loop->stopAndJoin();
    EXPECT_FALSE(loop->hasThread());
}
