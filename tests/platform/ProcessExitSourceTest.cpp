/*
 * Checks a source that runs a handler on a queue when a given process ends. The order is the same
 * throughout: create the source for a pid, set the handler, then resume, before which nothing
 * fires. Two tests drive a manual queue by hand, so they decide when handlers run; the other uses
 * a queue with its own thread and needs a lock. The source only observes, and the parent still has
 * to call waitpid.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/ProcessExitSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

extern char** environ;

using namespace tolvar;

namespace {

// The pointers refer to the strings in args, which live until posix_spawn has returned. The first
// argument must be a full path, as posix_spawn does not search PATH. Returns -1 on failure.
pid_t spawnChild(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

TEST(ProcessExitSource, FiresOnceWhenAChildEndsAndLeavesTheReapingToItsParent) {
    SerialQueue queue("tolvar.work", SerialQueue::Manual{});
    pid_t pid = spawnChild({"/bin/sh", "-c", "exit 3"});
    ASSERT_GT(pid, 0);
    std::vector<std::string> events;
    ProcessExitSource source(queue, pid);
    ASSERT_TRUE(source.isValid());
    source.setHandler([&] { events.push_back(queue.isCurrent() ? "exit on queue" : "exit elsewhere"); });
    source.setCancelHandler([&] { events.push_back("cancelled"); });
    source.resume();
    // Stops as soon as the handler has run; the limit of 200 turns keeps a missed exit from
    // hanging the test.
    for (int i = 0; i < 200 && events.empty(); ++i) queue.runOnce(0.1);
    queue.runUntilIdle();
    // Not reaped yet: the zombie's pidfd stays readable, yet the source fired only once.
    queue.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"exit on queue", "cancelled"}));
    EXPECT_TRUE(source.isCancelled());
    int status = 0;
    // Getting the pid and the exit code 3 here proves that the source did not reap the child.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ProcessExitSource, AKilledChildIsNoticedOnAQueueThatRunsItself) {
    SerialQueue queue("tolvar.work");
    pid_t pid = spawnChild({"/bin/sleep", "60"});
    ASSERT_GT(pid, 0);
    std::mutex m;
    std::condition_variable ended;
    bool fired = false;
    ProcessExitSource source(queue, pid);
    source.setHandler([&] {
        std::lock_guard lock(m);
        fired = true;
        ended.notify_all();
    });
    source.resume();
    // An empty task used as a barrier: once it returns, a handler wrongly queued by resume() would
    // have run already.
    queue.sync([] {});
    {
        std::lock_guard lock(m);
        EXPECT_FALSE(fired) << "still running";
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    {
        std::unique_lock lock(m);
        // The predicate covers a handler that fired before the wait began, when its notification
        // would otherwise be missed.
        EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return fired; }));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ProcessExitSource, AProcessThatIsGoneFiresOnResumeAndABadPidNever) {
    SerialQueue queue("tolvar.work", SerialQueue::Manual{});
    int fires = 0;
    // A process that cannot be found counts as one that has already ended, so the source is valid
    // and fires once.
    ProcessExitSource gone(queue, INT_MAX);  // above any pid_max: no such process
    EXPECT_TRUE(gone.isValid());
    gone.setHandler([&] { ++fires; });
    queue.runUntilIdle();
    EXPECT_EQ(fires, 0) << "not before resume";
    gone.resume();
    queue.runUntilIdle();
    queue.runUntilIdle();
    EXPECT_EQ(fires, 1);

    // Zero and negative numbers name no single process, so setting a handler and resuming must
    // have no effect.
    for (int bad : {0, -1}) {
        ProcessExitSource invalid(queue, bad);
        EXPECT_FALSE(invalid.isValid()) << bad;
        invalid.setHandler([&] { ++fires; });
        invalid.resume();
        queue.runUntilIdle();
    }
    EXPECT_EQ(fires, 1);
}
