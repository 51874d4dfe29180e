/*
 * Checks a watch that is given pids and later tells which of them have ended. Children that sleep
 * until killed serve as the watched processes. An end stays in the answer of ended() until
 * unwatch() is called, and the constructor's number limits how many pids are watched at once. The
 * last test covers raising the open file limit, which matters here because each watched pid holds
 * a descriptor.
 */
#include "platform/ProcessEndWatch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace tolvar;

namespace {

// A child that sleeps until it is killed; reaped by the test.
pid_t sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

// Returns only when the pid is gone from the process table; a bare kill leaves a zombie until
// someone waits for it.
void endAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(ProcessEndWatch, TellsTheEndsOfWhatItWatchesUntilUnwatched) {
    ProcessEndWatch watch(8);
    const pid_t a = sleeper(), b = sleeper(), c = sleeper();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    ASSERT_TRUE(watch.watch(a));
    ASSERT_TRUE(watch.watch(b));
    ASSERT_TRUE(watch.watch(c));
    EXPECT_TRUE(watch.watch(a));  // already watched: one descriptor still
    EXPECT_EQ(watch.watched(), 3u);
    EXPECT_TRUE(watch.ended().empty());

    // Ended and reaped, or ended and not yet reaped: both are told, in pid order, every time.
    endAndReap(c);
    kill(a, SIGKILL);
    // kill() returns before the child has ended, so this asks again for up to a second (500 times
    // 2 ms).
    for (int i = 0; i < 500 && watch.ended().size() < 2; ++i) usleep(2000);
    std::vector<pid_t> both{a, c};
    // Pids may wrap round between forks, so a is not sure to be below c.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(watch.ended(), both);
    EXPECT_EQ(watch.ended(), both);
    waitpid(a, nullptr, 0);

    watch.unwatch(a);
    watch.unwatch(c);
    EXPECT_TRUE(watch.ended().empty());
    EXPECT_EQ(watch.watched(), 1u);
    endAndReap(b);
}

TEST(ProcessEndWatch, KeepsToItsBudgetAndRefusesWhatIsNotThere) {
    ProcessEndWatch watch(1);
    const pid_t a = sleeper(), b = sleeper();
    EXPECT_TRUE(watch.watch(a));
    // The budget of one is taken by a, and unwatching a makes room for b.
    EXPECT_FALSE(watch.watch(b));
    watch.unwatch(a);
    EXPECT_TRUE(watch.watch(b));
    endAndReap(a);
    endAndReap(b);
    EXPECT_FALSE(ProcessEndWatch(8).watch(a));  // gone: nothing to open
    EXPECT_FALSE(ProcessEndWatch(8).watch(0));
}

TEST(ProcessEndWatch, ManyEndsAtOnceAreAllTold) {
    // More than one batch of the poll.
    ProcessEndWatch watch(600);
    std::vector<pid_t> children;
    for (int i = 0; i < 300; ++i) {
        pid_t pid = sleeper();
        ASSERT_GT(pid, 0);
        children.push_back(pid);
        ASSERT_TRUE(watch.watch(pid));
    }
    // All 300 are reaped before the first question, so their ends must be known from what the
    // watch holds, not looked up by pid.
    for (pid_t pid : children) endAndReap(pid);
    std::sort(children.begin(), children.end());
    for (int i = 0; i < 500 && watch.ended().size() < children.size(); ++i) usleep(2000);
    EXPECT_EQ(watch.ended(), children);
}

TEST(ProcessEndWatch, TheOpenFileLimitIsRaisedWithinItsHardLimitAndNeverLowered) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::size_t now = raiseOpenFileLimit(64);  // below the present one: left as it is
    // With a soft limit of 1024 and a hard one of 4096, asking for 64 returns 1024 and asking for
    // 4196 returns 4096. Without any limit the number asked for comes back.
    EXPECT_EQ(now, before.rlim_cur == RLIM_INFINITY ? 64 : before.rlim_cur);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    if (before.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(raiseOpenFileLimit(static_cast<std::size_t>(before.rlim_max) + 100), before.rlim_max);
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
    }
    // The limit belongs to the whole process, so it is put back for the tests that follow.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}
