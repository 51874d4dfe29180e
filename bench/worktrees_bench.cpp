// Listing and measuring the 50 linked worktrees of one repository, cold (an empty size cache:
// git status in each, every folder walked) and warm (the same cache again, nothing changed: no
// git status, no walk). The goal: warm at most a fifth of cold (the "ratio" counter).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "disk/SizeCache.hpp"
#include "worktrees/Worktrees.hpp"

namespace {

using namespace tolvar;

constexpr int worktreeCount = 50;

int run(const std::string& line) { return std::system(line.c_str()); }

// A repository "shop" with 50 merged worktrees, each holding a web project: sources, and an
// ignored "node_modules" of 100 packages.
struct Repo {
    std::string root;
    std::string repo;
    Repo() {
        char name[] = "/tmp/tolvar-bench-XXXXXX";
        root = ::mkdtemp(name);
        repo = root + "/shop";
        std::string setup = "set -e; git init -q -b main " + repo + "; cd " + repo +
                            "; git config user.name Bench; git config user.email bench@example.invalid;"
                            " printf 'node_modules/\\n' > .gitignore; mkdir src;"
                            " for i in $(seq 1 40); do echo \"line $i\" > src/f$i.js; done;"
                            " echo '{}' > package.json; git add .; git commit -q -m first;"
                            " for w in $(seq 1 " +
                            std::to_string(worktreeCount) +
                            "); do git worktree add -q -b wt$w ../wt$w;"
                            " mkdir -p ../wt$w/node_modules; for p in $(seq 1 100); do mkdir ../wt$w/node_modules/p$p;"
                            " echo x > ../wt$w/node_modules/p$p/index.js; done; done";
        if (run(setup) != 0) std::abort();
    }
    ~Repo() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One listing and measuring pass with the cache.
double pass(const Repo& r, SizeCache& cache) {
    auto start = std::chrono::steady_clock::now();
    const Date now = Date::now();
    auto listed = Worktrees::list(r.repo, &cache.trees, now);
    auto measured = Worktrees::measure(
        listed,
        [&cache](const std::string& folder, const std::vector<std::string>& ignoring, Date at) {
            return cache.sizes(folder, ignoring, at);
        },
        {}, now);
    benchmark::DoNotOptimize(measured);
    if (static_cast<int>(measured.size()) != worktreeCount) std::abort();
    return seconds(start);
}

void BM_ListAndMeasureColdThenWarm(benchmark::State& state) {
    Repo r;
    for (auto _ : state) {
        SizeCache cache;
        const double cold = pass(r, cache);
        std::vector<double> warm;
        for (int i = 0; i < 5; ++i) warm.push_back(pass(r, cache));
        const double warmMedian = bench::median(warm);
        state.counters["cold_s"] = cold;
        state.counters["warm_s"] = warmMedian;
        state.counters["ratio"] = warmMedian / cold;
        state.SetLabel("goal: ratio <= 0.2; load " + bench::loadAverage());
    }
}
BENCHMARK(BM_ListAndMeasureColdThenWarm)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
