#include "platform/ProcFS.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using namespace tolvar;

namespace {

std::uint64_t burn() {
    volatile std::uint64_t x = 0;
    for (int i = 0; i < 5'000'000; ++i) x = x + static_cast<std::uint64_t>(i);
    return x;
}

}  // namespace

TEST(ProcFS, TheStatFlagsTellAKernelThread) {
    struct Case {
        const char* line;
        bool kernelThread;
    };
    for (const Case& c : {
             Case{"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 17 0 0", true},
             Case{"77 (kworker/u8:2-events_unbound) I 2 0 0 0 -1 69238880 0 0 0 0 3 9 0 0 20 0 1 0 90 0 0", true},
             Case{"42 (a b) c)) S 7 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 12345 1000 10", false},
             Case{"43 (bash) S 7 43 43 0 -1 0 100 0 0 0 250 50 0 0 20 0 1 0 12345 1000 10", false},
         }) {
        auto stat = procfs::parseStat(c.line);
        ASSERT_TRUE(stat) << c.line;
        EXPECT_EQ(procfs::isKernelThread(*stat), c.kernelThread) << c.line;
    }
    EXPECT_FALSE(procfs::parseStat("42 (no flags) S 7 42 42 0 -1 x 100"));
}

TEST(ProcFS, OwnProcessFilesReadWholeInOneRead) {
    auto stat = procfs::readStat(getpid());
    ASSERT_TRUE(stat);
    EXPECT_FALSE(procfs::isKernelThread(*stat));
    EXPECT_EQ(stat->ppid, getppid());
    auto statm = procfs::readStatm(getpid());
    ASSERT_TRUE(statm);
    EXPECT_GT(statm->resident, 0u);
    auto status = procfs::readStatusMemory(getpid());
    ASSERT_TRUE(status);
    EXPECT_GT(status->vmRSS, 0u);
    EXPECT_TRUE(procfs::readWriteBytes(getpid()));
}

TEST(ProcFS, AProcessCPUClockMovesOnlyWhileItRuns) {
    auto before = procfs::processCpuNanos(getpid());
    ASSERT_TRUE(before);
    burn();
    auto after = procfs::processCpuNanos(getpid());
    ASSERT_TRUE(after);
    EXPECT_GT(*after, *before);

    // A stopped child does not run: its clock stands still.
    pid_t child = fork();
    if (child == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    auto first = procfs::processCpuNanos(child);
    usleep(20'000);
    auto second = procfs::processCpuNanos(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);

    // No process, no clock: beyond the largest pid the kernel hands out, and not a pid at all.
    EXPECT_FALSE(procfs::processCpuNanos((1 << 22) + 1));
    EXPECT_FALSE(procfs::processCpuNanos(0));
    EXPECT_FALSE(procfs::processCpuNanos(-5));
}
