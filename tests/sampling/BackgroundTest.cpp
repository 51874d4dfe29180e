/*
 * Checks that programs can be slowed and restored, and that Tolvar measures and trims its own use.
 * The background tests work on real child processes and read nice values and I/O classes back from
 * the kernel, thread by thread, because Linux keeps both per thread. Slowing is tied to the right
 * to undo it, so one test forks and gives up root to see the refusal. The usage meter runs on a
 * made-up clock and counters, which makes its percentages exact.
 */
#include "sampling/Background.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LiveChild.hpp"
#include "platform/Priority.hpp"
#include "platform/ProcFS.hpp"
#include "sampling/MemoryRelief.hpp"
#include "sampling/SelfUsage.hpp"

using namespace tolvar;
using tolvar::test::LiveChild;

namespace {

// Python starts a second thread before it prints, so once "ready" is read both threads exist and
// can be listed. The flush matters because output to a pipe is otherwise held back in a buffer.
const char* threadedScript =
    "import threading, time\n"
    "threading.Thread(target=time.sleep, args=(600,), daemon=True).start()\n"
    "print('ready', flush=True)\n"
    "time.sleep(600)\n";

struct Prio {
    int nice;
    int ioClass;
    int ioLevel;
    bool operator==(const Prio&) const = default;
};

// If either value can't be read the result is -100, -1, -1. Nice values run from -20 to 19, so
// this can't be mistaken for a real reading.
Prio prioOf(pid_t tid) {
    auto nice = priority::niceOf(tid);
    auto io = priority::ioPriorityOf(tid);
    if (!nice || !io) return Prio{-100, -1, -1};
    return Prio{*nice, priority::ioClassOf(*io), priority::ioLevelOf(*io)};
}

}  // namespace

TEST(Background, SlowsEveryThreadAndPutsBackTheEarlierValues) {
    // Going from nice 19 back to 5 or 3 raises the priority, which an ordinary process may not do.
    ASSERT_TRUE(priority::hasCapSysNice()) << "this test runs with the right to restore priorities";
    LiveChild child({tolvar::test::pythonPath(), "-c", threadedScript}, {}, {}, true);
    ASSERT_EQ(child.firstLine(), "ready");
    const pid_t pid = child.pid();
    auto threads = procfs::threadIds(pid);
    ASSERT_EQ(threads.size(), 2u);
    // Earlier values that are not the defaults, different per thread.
    ASSERT_TRUE(priority::setNice(threads[0], 5));
    ASSERT_TRUE(priority::setNice(threads[1], 3));
    // Only the first thread gets an I/O priority of its own, so a restore that gave both threads
    // the same values would be noticed.
    ASSERT_TRUE(priority::setIoPriority(threads[0], priority::ioValue(priority::ioClassBestEffort, 6)));
    const Prio before0 = prioOf(threads[0]), before1 = prioOf(threads[1]);
    EXPECT_FALSE(isBackground(pid));

    ASSERT_TRUE(setBackground(pid, true));
    EXPECT_TRUE(isBackground(pid));
    for (pid_t tid : threads) {
        EXPECT_EQ(prioOf(tid).nice, 19) << tid;
        EXPECT_EQ(prioOf(tid).ioClass, priority::ioClassIdle) << tid;
    }
    ASSERT_TRUE(setBackground(pid, true));  // again: the first earlier values are kept

    // Had the second call saved what it found, this would bring back nice 19 and the idle class
    // instead of 5 and 3.
    ASSERT_TRUE(setBackground(pid, false));
    EXPECT_FALSE(isBackground(pid));
    EXPECT_EQ(prioOf(threads[0]), before0);
    EXPECT_EQ(prioOf(threads[1]), before1);
}

// The priorities are set directly here, not through setBackground, so there are no saved values to
// go back to. The fallback is nice 0 and a class other than idle.
TEST(Background, ProgramsSlowedBeforeThisRunGoBackToNormal) {
    LiveChild child({"/usr/bin/sleep", "600"});
    ASSERT_TRUE(priority::setNice(child.pid(), 19));
    ASSERT_TRUE(priority::setIoPriority(child.pid(), priority::ioValue(priority::ioClassIdle, 0)));
    EXPECT_TRUE(isBackground(child.pid()));
    EXPECT_TRUE(setBackground(child.pid(), false));
    EXPECT_EQ(prioOf(child.pid()).nice, 0);
    EXPECT_NE(prioOf(child.pid()).ioClass, priority::ioClassIdle);
}

TEST(Background, RefusesPidsThatAreNotThere) {
    EXPECT_FALSE(setBackground(-5, true));
    // To the kernel's priority calls 0 means the caller itself, so accepting it would slow the
    // test's own process.
    EXPECT_FALSE(setBackground(0, true));
    EXPECT_FALSE(isBackground(0));
    LiveChild child({"/usr/bin/sleep", "600"});
    const pid_t pid = child.pid();
    child.stop();
    EXPECT_FALSE(setBackground(pid, true));
    EXPECT_FALSE(setBackground(pid, false));
    EXPECT_FALSE(isBackground(pid));
}

TEST(Background, AnOrdinaryUserCannotRestoreSoNothingIsSlowed) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t root = getpid();
    pid_t tester = fork();
    // Failed expectations in a forked process don't reach the parent's test run, so each check has
    // its own exit code from 10 to 16. _exit leaves without running the exit handlers copied from
    // the parent.
    if (tester == 0) {
        // As nobody, with no right to lower a nice value again.
        rlimit none{0, 0};
        setrlimit(RLIMIT_NICE, &none);
        // The order matters: groups first, user last, because once the user id is no longer root
        // the process may not change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(10);
        if (priority::hasCapSysNice()) _exit(11);
        if (canRestorePriority()) _exit(12);
        // A process owned by nobody, so a refusal to slow it comes from the missing right to
        // restore and not from its owner.
        pid_t own = fork();
        if (own == 0) {
            pause();
            _exit(0);
        }
        int code = 0;
        if (setBackground(own, true)) code = 13;                          // must refuse
        else if (prioOf(own).nice != 0 || prioOf(own).ioClass == priority::ioClassIdle)
            code = 14;                                                    // and leave it as it was
        else if (setBackground(root, true)) code = 15;                    // another user's process
        else if (backgroundUnavailableReason().find("setcap cap_sys_nice=ep") == std::string::npos) code = 16;
        // Reached whichever check failed, so the paused process doesn't outlive the test.
        kill(own, SIGKILL);
        waitpid(own, nullptr, 0);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(prioOf(root).nice, 0);
}

TEST(SelfUsage, MeasuresItsOwnProcessorShareBetweenReads) {
    std::uint64_t cpu = 1000, clock = 5'000'000'000;
    std::uint64_t footprint = 64ull << 20;
    bool fails = false;
    // The last two arguments turn raw counts into nanoseconds: the clock already counts them, and
    // one CPU unit is 1e7 of them. So 50 units are 0.5 s.
    SelfUsage meter(SelfUsage::Source{[&]() -> std::optional<SelfUsage::Usage> {
                                          if (fails) return std::nullopt;
                                          return SelfUsage::Usage{cpu, footprint};
                                      },
                                      [&] { return clock; }},
                    1.0, 1e7);
    // The first read has nothing to compare with, so it reports 0 percent; memory needs no earlier
    // read.
    auto first = meter.read();
    EXPECT_EQ(first.cpuPercent, 0);
    EXPECT_EQ(first.memoryMB, 64);
    EXPECT_EQ(meter.read().cpuPercent, 0);  // no time between the reads
    clock += 2'000'000'000;
    cpu += 50;  // 0.5 s of CPU time in 2 s
    EXPECT_DOUBLE_EQ(meter.read().cpuPercent, 25);
    fails = true;
    auto failed = meter.read();
    EXPECT_EQ(failed.cpuPercent, 0);
    EXPECT_EQ(failed.memoryMB, 0);
    fails = false;
    clock += 1'000'000'000;
    cpu += 100;
    // 100 units are 1 s of CPU time in 1 s. If the failure had cleared the earlier reading, this
    // would be 0 like the first read.
    EXPECT_DOUBLE_EQ(meter.read().cpuPercent, 100);  // measured from the last good read

    SelfUsage live;
    auto reading = live.read();
    EXPECT_EQ(reading.cpuPercent, 0);
    EXPECT_GT(reading.memoryMB, 0);
}

TEST(MemoryRelief, GivesBackAndReadsTheFootprint) {
    EXPECT_GT(MemoryRelief::footprintMB(), 0);
    {
        // 256 blocks of 64 KB make 16 MB. Filling them makes the pages really resident, and the
        // scope frees them before release is called. How much goes back to the system depends on
        // the allocator, so only a negative result fails.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 256; ++i) {
            blocks.emplace_back(new char[64 * 1024]);
            std::fill_n(blocks.back().get(), 64 * 1024, 'x');
        }
    }
    EXPECT_GE(MemoryRelief::release(), 0);
}
