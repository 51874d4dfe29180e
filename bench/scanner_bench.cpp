// One scanner pass over the live process table beside `ps` over the same table, and the cost of
// the two footprint sources (statm while no swap is in use, status otherwise).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "platform/ProcFS.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessScanner.hpp"

// Puts several ways of reading the process table on one scale, time per process. The scanner is
// timed with each of two sources, ps is timed as a child process, and the smaller benchmarks time
// single procfs readers over a fixed list of pids. Each benchmark runs its loop first and then
// hands its process count to perProcess, which turns it into the comparable counter.
extern char** environ;

namespace {

using namespace tolvar;

// Call it after the loop, when iterations() is the final count. kIsRate divides by the elapsed
// time and kInvert turns the result over: 400 processes over 50 iterations in 2 s is 20,000 / 2 =
// 10,000 per second, so 0.0001 s each.
void perProcess(benchmark::State& state, double processes) {
    state.counters["processes"] = processes;
    state.counters["time_per_process"] = benchmark::Counter(processes * static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The footprint read from /proc/PID/status, as when swap is in use.
class SwappingSource : public LiveProcessSource {
public:
    bool swapInUse() override { return true; }
};

void scanAllWith(benchmark::State& state, std::shared_ptr<ProcessSource> source) {
    ProcessScanner scanner(std::move(source));
    scanner.scanAll(6, 4);  // names and identities are cached from the first pass on
    for (auto _ : state) {
        auto result = scanner.scanAll(6, 4);
        benchmark::DoNotOptimize(result);
    }
    perProcess(state, static_cast<double>(scanner.lastPass().size()));
}

void BM_ScanAll(benchmark::State& state) { scanAllWith(state, std::make_shared<LiveProcessSource>()); }
BENCHMARK(BM_ScanAll)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScanAllCountingSwap(benchmark::State& state) { scanAllWith(state, std::make_shared<SwappingSource>()); }
BENCHMARK(BM_ScanAllCountingSwap)->UseRealTime()->Unit(benchmark::kMillisecond);

// ps -e -o pid,ppid,rss,pcpu,args, its output read to the end, as a person would run it.
void BM_Ps(benchmark::State& state) {
    const char* argv[] = {"/usr/bin/ps", "-e", "-o", "pid,ppid,rss,pcpu,args", nullptr};
    double lines = 0;
    for (auto _ : state) {
        int fds[2];
        // Close-on-exec keeps the original ends out of ps; the copy that dup2 puts on descriptor 1
        // does not carry the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to go, or the read loop below would never see end of file.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            state.SkipWithError("ps could not be started");
            break;
        }
        char buf[65536];
        lines = 0;
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
        close(fds[0]);
        // Reaped only after the pipe is drained: ps blocks while the pipe is full, so waiting
        // first could hang both.
        waitpid(pid, nullptr, 0);
    }
    perProcess(state, lines - 1);  // less the header
}
BENCHMARK(BM_Ps)->UseRealTime()->Unit(benchmark::kMillisecond);

void footprintWith(benchmark::State& state, bool status) {
    // Listed once, outside the timing, so each iteration asks for the same pids. A pid whose
    // reader returns nothing adds nothing to the total but still counts in pids.size().
    auto pids = procfs::listPids();
    for (auto _ : state) {
        double total = 0;
        for (pid_t pid : pids) {
            if (status) {
                if (auto m = procfs::readStatusMemory(pid)) total += static_cast<double>(m->rssAnon + m->vmSwap);
            } else {
                if (auto m = procfs::readStatm(pid)) total += static_cast<double>(m->resident - m->shared);
            }
        }
        benchmark::DoNotOptimize(total);
    }
    perProcess(state, static_cast<double>(pids.size()));
}

void BM_FootprintFromStatm(benchmark::State& state) { footprintWith(state, false); }
BENCHMARK(BM_FootprintFromStatm)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FootprintFromStatus(benchmark::State& state) { footprintWith(state, true); }
BENCHMARK(BM_FootprintFromStatus)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_WriteCounters(benchmark::State& state) {
    auto pids = procfs::listPids();
    for (auto _ : state) {
        std::uint64_t total = 0;
        // A pid without a value adds 0, and its failed read is still part of the time.
        for (pid_t pid : pids) total += procfs::readWriteBytes(pid).value_or(0);
        benchmark::DoNotOptimize(total);
    }
    perProcess(state, static_cast<double>(pids.size()));
}
BENCHMARK(BM_WriteCounters)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StatOnly(benchmark::State& state) {
    auto pids = procfs::listPids();
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (pid_t pid : pids)
            if (auto s = procfs::readStat(pid)) total += s->utime;
        benchmark::DoNotOptimize(total);
    }
    perProcess(state, static_cast<double>(pids.size()));
}
BENCHMARK(BM_StatOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
