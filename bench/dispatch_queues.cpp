// Costs of the dispatch layer: a task hop, a synchronous round trip, a concurrent loop, and what
// idle queues and a sleeping tick timer cost while nothing happens (should be close to nothing).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/TimerSource.hpp"
#include "platform/dispatch/UtilityPool.hpp"

using namespace tolvar;

static void BM_AsyncThenSync(benchmark::State& state) {
    SerialQueue q("tolvar.bench");
    std::atomic<long> n{0};
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) q.async([&] { n.fetch_add(1, std::memory_order_relaxed); });
        q.sync([] {});
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AsyncThenSync);

static void BM_SyncRoundTrip(benchmark::State& state) {
    SerialQueue q("tolvar.bench");
    for (auto _ : state) benchmark::DoNotOptimize(q.sync([] { return 1; }));
}
BENCHMARK(BM_SyncRoundTrip);

static void BM_ConcurrentPerform(benchmark::State& state) {
    UtilityPool pool;
    std::vector<double> slots(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        pool.concurrentPerform(slots.size(), [&](std::size_t i) {
            double x = 0;
            for (int k = 0; k < 2000; ++k) x += static_cast<double>(k ^ static_cast<int>(i));
            slots[i] = x;
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConcurrentPerform)->Arg(8)->Arg(256);

static double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Eight idle queues, an idle pool and the tick's 10 s timer: the CPU they use over half a second.
static void BM_IdleCost(benchmark::State& state) {
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < 8; ++i) queues.push_back(std::make_unique<SerialQueue>("tolvar.idle"));
    UtilityPool pool;
    TimerSource tick(*queues[0]);
    tick.setHandler([] {});
    tick.schedule(10, 10, 2.5);
    tick.resume();
    double cpu = 0;
    for (auto _ : state) {
        double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpu += processCpuSeconds() - before;
    }
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / (0.5 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleCost)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
