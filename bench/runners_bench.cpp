// The cost of starting an outside program through runTool beside a bare posix_spawn + waitpid of
// the same program. Goal: runTool at most 1.5 times the bare spawn.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "foundation/Runners.hpp"

// Times three ways of starting the same program and waiting for it: a bare spawn as the baseline,
// runTool without an environment map, and runTool with one. The benchmarks share only the program
// path, and nothing here computes the ratio between them, so it has to be read off the reported
// times.
extern char** environ;

namespace {

const char* const program = "/bin/true";

void BM_BarePosixSpawn(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(program), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status;
        // A signal can interrupt waitpid, which then returns -1 with the child still unreaped, so
        // the wait is repeated.
        while (waitpid(pid, &status, 0) < 0) {
        }
        benchmark::DoNotOptimize(status);
    }
}
// Real time, because sleeping in waitpid uses none of this thread's CPU time.
BENCHMARK(BM_BarePosixSpawn)->UseRealTime()->MinTime(2.0);

void BM_RunTool(benchmark::State& state) {
    for (auto _ : state) {
        auto result = tolvar::runTool(program, {}, std::nullopt, 10);
        if (!result) {
            state.SkipWithError("runTool gave nothing");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RunTool)->UseRealTime()->MinTime(2.0);

void BM_RunToolWithEnvironment(benchmark::State& state) {
    const tolvar::EnvironmentMap env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}};
    for (auto _ : state) {
        auto result = tolvar::runTool(program, {}, env, 10);
        if (!result) {
            state.SkipWithError("runTool gave nothing");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RunToolWithEnvironment)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
