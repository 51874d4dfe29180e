// Matching the built-in disk rules against 10,000 paths, as the drill does once per finding: the
// goal is far below the 3 s one candidate may take (the "of_slice" counter: the share of it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "drill/DiskRules.hpp"

namespace {

using namespace tolvar;

constexpr int pathCount = 10'000;
constexpr double sliceSeconds = 3;

// Paths of a Linux developer's home and temporary roots, some covered by a rule (through the
// Linux places too), most not, at depths from 2 to 12.
std::vector<std::string> paths(const std::string& home) {
    const std::vector<std::string> roots{
        home + "/.cache/pip/http/d",
        home + "/.config/Cursor/snapshots",
        home + "/.local/share/Steam/steamapps/shadercache",
        home + "/Android/Sdk/system-images/android-34",
        home + "/Library/Developer/Xcode/iOS DeviceSupport/17.2 (21C62)",
        home + "/src/shop/node_modules/.pnpm",
        home + "/Pictures/Holiday.photoslibrary/database",
        "/tmp/X/org.example.Browser.code_sign_clone",
        "/var/tmp/build/objects",
        home + "/.orbstack/data",
    };
    std::vector<std::string> out;
    out.reserve(pathCount);
    for (int i = 0; i < pathCount; ++i) {
        std::string path = roots[i % roots.size()];
        for (int depth = 0; depth < i % 11; ++depth) path += "/part" + std::to_string((i + depth) % 97);
        out.push_back(std::move(path));
    }
    return out;
}

void BM_MatchShippedRules(benchmark::State& state) {
    const std::string home = "/home/ana";
    const auto all = paths(home);
    const DiskRules rules;
    for (auto _ : state) {
        std::vector<double> runs;
        int matched = 0;
        for (int run = 0; run < 5; ++run) {
            matched = 0;
            const auto start = std::chrono::steady_clock::now();
            for (const auto& path : all) {
                auto m = rules.match(path, home, std::string("/tmp"));
                matched += m ? 1 : 0;
                benchmark::DoNotOptimize(m);
            }
            runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const double seconds = bench::median(runs);
        state.counters["paths"] = pathCount;
        state.counters["matched"] = matched;
        state.counters["match_s"] = seconds;
        state.counters["of_slice"] = seconds / sliceSeconds;
        state.SetLabel("goal: match_s far below the 3 s slice; load " + bench::loadAverage());
    }
}
BENCHMARK(BM_MatchShippedRules)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
