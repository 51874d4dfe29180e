// The configuration's load (parse, lay over the defaults, strict read, upgrades) and save
// (encode, pretty text) against a bare JSON parse or dump of the same bytes, for the default
// file and one with 200 services. Goal: a full load costs at most 3x the bare parse.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/Config.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"

using namespace tolvar;

namespace {

// Builds a configuration with filled-in commands, environments and addresses, so the large file
// holds nested arrays and objects as well as flat strings. Ids and ports follow the index: i = 7
// gives svc7 on port 3007.
Config withServices(int count) {
    Config c;
    c.setup.done = true;
    for (int i = 0; i < count; ++i) {
        Service s("svc" + std::to_string(i), "Service number " + std::to_string(i));
        s.command = {"/usr/local/bin/node", "server.js", "--port", std::to_string(3000 + i)};
        s.directory = "~/src/project-" + std::to_string(i);
        s.environment = {{"PORT", std::to_string(3000 + i)}, {"NODE_ENV", "development"}};
        s.healthURL = "http://localhost:" + std::to_string(3000 + i) + "/health";
        // Optional fields are mixed on purpose: with 200 services, 67 get a public address (0, 3,
        // 6 and so on) and 20 get the group.
        s.publicURL = i % 3 == 0 ? "https://svc" + std::to_string(i) + ".example.com/" : "";
        // The needs form one long chain, svc199 back to svc0, which names "db", an id that no
        // service here has.
        s.needs = {i > 0 ? "svc" + std::to_string(i - 1) : "db"};
        s.group = i % 10 == 0 ? "front" : "";
        c.services.push_back(s);
    }
    c.memoryGuards = {{"node", 6}, {"java", 4, false}};
    return c;
}

// Both texts are encoded once, on the first call, so no timed loop pays for building them. The
// argument is just a switch: anything but 0 returns the 200-service text, so a new Arg(50) would
// still measure 200 services.
const std::string& bytesOf(int services) {
    static const std::string plain = *Config{}.encoded();
    static const std::string many = *withServices(200).encoded();
    return services == 0 ? plain : many;
}

void BM_BareParse(benchmark::State& state) {
    const std::string& bytes = bytesOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Load(benchmark::State& state) {
    const std::string& bytes = bytesOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto c = Config::decode(bytes);
        if (!c) state.SkipWithError("did not decode");
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_BareDump(benchmark::State& state) {
    // Parsed ahead of the loop, so the timing covers the dump alone. The replace handler
    // substitutes invalid UTF-8 where the default would throw.
    json j = json::parse(bytesOf(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(j.dump(2, ' ', false, json::error_handler_t::replace));
}

void BM_Encode(benchmark::State& state) {
    Config c = *Config::decode(bytesOf(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(c.encoded());
}

// The whole save, folder checks and the atomic write with its fsync included.
void BM_SaveToFile(benchmark::State& state) {
    // A writable array, because mkdtemp puts the chosen name over the X characters.
    char folder[] = "/tmp/tolvar-config-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temp folder");
        return;
    }
    Paths::overrideHomeForTesting(folder);
    Config c = *Config::decode(bytesOf(static_cast<int>(state.range(0))));
    std::string path = std::string(folder) + "/config.json";
    // The path stays the same, so after a first successful save the later ones replace an existing
    // file.
    for (auto _ : state)
        if (!c.save(path)) state.SkipWithError("save failed");
    std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace

BENCHMARK(BM_BareParse)->Arg(0)->Arg(200);
BENCHMARK(BM_Load)->Arg(0)->Arg(200);
BENCHMARK(BM_BareDump)->Arg(0)->Arg(200);
BENCHMARK(BM_Encode)->Arg(0)->Arg(200);
BENCHMARK(BM_SaveToFile)->Arg(0)->Arg(200);
BENCHMARK_MAIN();
