/*
 * Checks the readers of Linux /proc: the parsers get fixed text, good and malformed, and the
 * readers get the test's own process or children it forks. A second group of tests covers finding
 * new processes without listing all of /proc. Two pid marks are taken, pidsHandedOut turns them
 * into ranges of pids that may have been given out between them, and processLeaders keeps those
 * that are processes and not threads. Parsers and readers answer with an empty optional when they
 * cannot tell, so the tests check for a value before using it.
 */
#include "platform/ProcFS.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tolvar;

namespace {

// The volatile variable forces each addition to be carried out, so the loop really uses processor
// time and is not optimised away.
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
    // The flags are the seventh field after the name's closing parenthesis. 2129984 and 69238880
    // both contain 0x200000, the bit Linux sets on kernel threads; 4194560 and 0 do not. The name
    // in the third case is "a b) c)", so the fields must be counted from the last parenthesis, not
    // the first.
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
    // A flags field that is not a number makes the whole line fail, rather than pass as a process
    // with no flags.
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
    // WUNTRACED makes waitpid return when the child stops, not only when it ends. Without this
    // wait the first sample could be taken while the child was still running towards its SIGSTOP.
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    auto first = procfs::processCpuNanos(child);
    usleep(20'000);
    auto second = procfs::processCpuNanos(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Checked after the child is killed and reaped, so a failure here leaves no stopped process
    // behind. It is needed before the comparison because two empty optionals would also be equal.
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);

    // No process, no clock: beyond the largest pid the kernel hands out, and not a pid at all.
    EXPECT_FALSE(procfs::processCpuNanos((1 << 22) + 1));
    EXPECT_FALSE(procfs::processCpuNanos(0));
    EXPECT_FALSE(procfs::processCpuNanos(-5));
}

TEST(ProcFS, TheMarkFilesAreRead) {
    auto tasks = procfs::parseLoadavgTasks("0.22 1.62 3.76 1/172 29250\n");
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->tasks, 172u);
    EXPECT_EQ(tasks->last, 29250);
    // Each text breaks one thing: missing fields, no slash, a task count that is not a number, a
    // negative pid, and a pid too large for pid_t.
    for (const char* bad : {"", "0.22 1.62 3.76", "0.22 1.62 3.76 1/172", "0.22 1.62 3.76 172 29250",
                            "0.22 1.62 3.76 1/x 29250", "0.22 1.62 3.76 1/172 -4", "0.22 1.62 3.76 1/172 99999999999"})
        EXPECT_FALSE(procfs::parseLoadavgTasks(bad)) << bad;

    EXPECT_EQ(procfs::parseForkCount("cpu  1 2 3\nctxt 99\nbtime 1700000000\nprocesses 1229601\nprocs_running 1\n"),
              1229601u);
    EXPECT_FALSE(procfs::parseForkCount("cpu  1 2 3\nprocs_running 1\n"));
    EXPECT_FALSE(procfs::parseForkCount("processes 12\n"));  // only a line of its own, not the first
}

TEST(ProcFS, ThePidsHandedOutBetweenTwoMarks) {
    using Ranges = std::vector<PidRange>;
    // The budget limits how many pids the ranges may cover together. Going from 500 to 1600 covers
    // 1100 pids, more than 1000, so there is no answer.
    const std::size_t budget = 1000;
    struct Case {
        const char* what;
        PidMark before, after;
        // An empty list means that no pid was handed out here; nullopt means that the marks do not
        // allow an answer. A caller must not treat the two alike.
        std::optional<Ranges> ranges;
    };
    // {last, tasks, forks, pidMax}
    for (const Case& c : std::initializer_list<Case>{
             {"nothing started", {500, 200, 10, 32768}, {500, 200, 10, 32768}, Ranges{}},
             {"started in another namespace only", {500, 200, 10, 32768}, {500, 200, 90, 32768}, Ranges{}},
             {"after the last", {500, 200, 10, 32768}, {530, 210, 40, 32768}, Ranges{{501, 530}}},
             {"round past the limit", {32700, 200, 10, 32768}, {320, 210, 80, 32768}, Ranges{{1, 320}, {32701, 32767}}},
             {"round with the very last pid handed out",
              {32767, 200, 10, 32768},
              {310, 210, 80, 32768},
              Ranges{{1, 310}}},
             {"more than the budget", {500, 200, 10, 32768}, {1600, 210, 1200, 32768}, std::nullopt},
             {"could have come all the way round", {500, 200, 10, 32768}, {530, 200, 16300, 32768}, std::nullopt},
             {"so many alive that a few starts go round",
              {500, 16300, 10, 32768},
              {530, 16300, 40, 32768},
              std::nullopt},
             {"moved with nothing started", {500, 200, 10, 32768}, {530, 200, 10, 32768}, std::nullopt},
             {"the limit changed", {500, 200, 10, 32768}, {530, 200, 40, 65536}, std::nullopt},
             {"the count went back", {500, 200, 10, 32768}, {530, 200, 5, 32768}, std::nullopt},
             {"a last pid past the limit", {500, 200, 10, 32768}, {40000, 200, 50, 32768}, std::nullopt},
         }) {
        auto got = procfs::pidsHandedOut(c.before, c.after, budget);
        // Compared first, so that an empty list is not mistaken for no answer.
        ASSERT_EQ(got.has_value(), c.ranges.has_value()) << c.what;
        if (!got) continue;
        ASSERT_EQ(got->size(), c.ranges->size()) << c.what;
        for (size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].first, (*c.ranges)[i].first) << c.what;
            EXPECT_EQ((*got)[i].last, (*c.ranges)[i].last) << c.what;
        }
    }
}

TEST(ProcFS, ANewChildIsAmongThePidsHandedOutAndAThreadIsNoProcess) {
    // Taken before the fork, so the child's pid falls between the two marks.
    auto before = procfs::readPidMark();
    ASSERT_TRUE(before) << "this machine's /proc tells no mark";
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    pid_t thread = 0;
    std::atomic<bool> done{false};
    // Linux numbers threads from the same pids as processes, so this thread's id lies in the
    // ranges too and processLeaders has to leave it out.
    std::thread worker([&] {
        thread = static_cast<pid_t>(gettid());
        while (!done) usleep(1000);
    });
    while (thread == 0) usleep(1000);
    auto after = procfs::readPidMark();
    ASSERT_TRUE(after);
    // The machine may start other tasks meanwhile: a budget as large as the limit leaves room.
    auto ranges = procfs::pidsHandedOut(*before, *after, static_cast<std::size_t>(after->pidMax));
    // Must run while the child and the thread are both alive: the child has to be found, and the
    // thread has to be left out for being a thread, not for being gone.
    std::vector<pid_t> leaders = ranges ? procfs::processLeaders(*ranges) : std::vector<pid_t>{};
    done = true;
    worker.join();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Held back until the thread is joined and the child reaped, so a failure here leaves neither
    // behind.
    ASSERT_TRUE(ranges);
    EXPECT_TRUE(std::is_sorted(leaders.begin(), leaders.end()));
    EXPECT_NE(std::find(leaders.begin(), leaders.end(), child), leaders.end());
    EXPECT_EQ(std::find(leaders.begin(), leaders.end(), thread), leaders.end());
    // Our own pid was handed out long before: it leads a process, but is not new.
    EXPECT_EQ(procfs::processLeaders({{getpid(), getpid()}}), std::vector<pid_t>{getpid()});
    EXPECT_TRUE(procfs::processLeaders({{thread, thread}}).empty());
    // The marks also tell what the machine's processors have run since it started.
    EXPECT_GT(before->busyTicks, 0u);
    EXPECT_GE(after->busyTicks, before->busyTicks);
}

TEST(ProcFS, TheFilesOfAMapsListing) {
    const std::string maps =
        "55d4c6a00000-55d4c6a02000 r--p 00000000 fd:01 1573029                    /usr/bin/sleep\n"
        "55d4c6a02000-55d4c6a06000 r-xp 00002000 fd:01 1573029                    /usr/bin/sleep\n"
        "55d4c7c8e000-55d4c7caf000 rw-p 00000000 00:00 0                          [heap]\n"
        "7f2b1c000000-7f2b1c021000 rw-s 00000000 00:2a 77                         /home/me/wt/a b.db (deleted)\n"
        "7f2b1d000000-7f2b1d001000 rw-p 00000000 00:00 0 \n"
        "not a mapping at all\n"
        "7ffd2a5f1000-7ffd2a612000 rw-p 00000000 00:00 0                          [stack]";
    // Two rows of sleep give one path. Rows without a file, such as [heap], [stack] and the
    // anonymous one, are dropped, while a space inside a path and the deleted suffix are kept.
    EXPECT_EQ(procfs::parseMappedPaths(maps),
              (std::vector<std::string>{"/usr/bin/sleep", "/home/me/wt/a b.db (deleted)"}));
    EXPECT_TRUE(procfs::parseMappedPaths("").empty());
    // A running program maps its own executable.
    const auto own = procfs::mappedFilePaths(::getpid());
    const auto exe = procfs::readProcessLink(::getpid(), "exe");
    ASSERT_TRUE(exe);
    EXPECT_NE(std::find(own.begin(), own.end(), *exe), own.end());
}
