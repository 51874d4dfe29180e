// The drill over 2,000 candidate folders, as the worker runs it (the built-in rules, the wall
// clock, a baselines file): with time enough, with a budget that cuts it, and with a budget of
// 0.02 s. The goals: every run, reading and writing its baselines file included, ends within
// its `seconds` plus the time one 64-folder batch of a walk takes ("over_batches" at most 1), and
// `partial` is set exactly when candidates were left unmeasured ("partial_right" 1). "file_s" is
// what a run spends on the file alone (and "over_batches_beside_file" leaves it out).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "drill/DiskRules.hpp"
#include "drill/GrowthDrillRun.hpp"
#include "drill/GrowthWalk.hpp"

namespace {

using namespace tolvar;
namespace fs = std::filesystem;

constexpr int candidateCount = 2000;
constexpr int foldersPerCandidate = 8;

// A letter and a number: a name for the generated folders.
std::string named(char letter, int number) {
    std::string name(1, letter);
    name += std::to_string(number);
    return name;
}

void file(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// A home with 2,000 changed folders of a few sub-folders and files each, and one folder of
// exactly one walk batch.
struct Home {
    fs::path root;
    DrillRequest request;
    std::string batch;
    Home() {
        char name[] = "/tmp/tolvar-bench-XXXXXX";
        root = ::mkdtemp(name);
        const fs::path home = root / "home";
        std::vector<ChangeTable::Entry> candidates;
        const Date since = Date::now() - 3600;
        for (int c = 0; c < candidateCount; ++c) {
            const fs::path candidate = home / "projects" / named('p', c / 100) / named('c', c);
            for (int s = 0; s < foldersPerCandidate; ++s) {
                fs::create_directories(candidate / named('s', s));
                file(candidate / named('s', s) / "f", 4096);
            }
            candidates.push_back({candidate.string(), false, since});
        }
        batch = (home / "batch").string();
        for (int s = 0; s < GrowthWalk::clockEvery - 1; ++s) {
            fs::create_directories(fs::path(batch) / named('s', s));
            file(fs::path(batch) / named('s', s) / "f", 4096);
        }
        request = DrillRequest(since, candidates);
        request.home = home.string();
        request.roots = {home.string()};
    }
    ~Home() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

Home& home() {
    static Home h;
    return h;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time one walk batch takes: a tree of 64 folders, walked to its end (median of 7).
double batchSeconds(const Home& h) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto walk = GrowthWalk::measure(h.batch, h.request.since, false, 3, Date::latest());
        benchmark::DoNotOptimize(walk);
        times.push_back(secondsSince(start));
    }
    return bench::median(times);
}

struct Run {
    double elapsed;
    DrillResult result;
};

Run drill(const Home& h, double seconds, bool withCandidates = true) {
    auto request = h.request;
    request.seconds = seconds;
    if (!withCandidates) request.candidates.clear();
    const auto rules = DiskRules::current((h.root / "rules").string());
    auto start = std::chrono::steady_clock::now();
    auto result = GrowthDrill::run(request, (h.root / "disk-drill-sizes.json").string(), rules, &Date::now);
    return {secondsSince(start), std::move(result)};
}

// What every run spends on the baselines file whatever its budget: reading and checking the
// 2,000 sizes and writing them back (median of 5 runs without candidates).
double fileSeconds(const Home& h) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(drill(h, 600, false).elapsed);
    return bench::median(times);
}

void report(benchmark::State& state, const Run& run, double seconds, double batch) {
    const bool cut = run.result.measured < candidateCount;
    const double file = fileSeconds(home());
    state.counters["file_s"] = file;
    state.counters["over_batches_beside_file"] = std::max(0.0, run.elapsed - seconds - file) / batch;
    state.counters["budget_s"] = seconds;
    state.counters["elapsed_s"] = run.elapsed;
    state.counters["batch_s"] = batch;
    state.counters["measured"] = run.result.measured;
    state.counters["partial"] = run.result.partial ? 1 : 0;
    state.counters["partial_right"] = run.result.partial == cut ? 1 : 0;
    state.counters["over_batches"] = std::max(0.0, run.elapsed - seconds) / batch;
    state.SetLabel("goal: over_batches <= 1, partial_right 1; load " + bench::loadAverage());
}

void BM_DrillWithTimeEnough(benchmark::State& state) {
    auto& h = home();
    drill(h, 600);  // the first look at the tree reads the disk; the goals are about the drill
    for (auto _ : state) report(state, drill(h, 600), 600, batchSeconds(h));
}
BENCHMARK(BM_DrillWithTimeEnough)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DrillCutByItsBudget(benchmark::State& state) {
    auto& h = home();
    const double whole = drill(h, 600).elapsed;
    for (auto _ : state) {
        const double budget = whole / 3;
        report(state, drill(h, budget), budget, batchSeconds(h));
    }
}
BENCHMARK(BM_DrillCutByItsBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DrillWithABudgetOf20ms(benchmark::State& state) {
    auto& h = home();
    for (auto _ : state) report(state, drill(h, 0.02), 0.02, batchSeconds(h));
}
BENCHMARK(BM_DrillWithABudgetOf20ms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
