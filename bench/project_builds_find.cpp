// Finding build output to depth 4 over one generated tree of 200,000 entries (projects with
// sources, Rust and web build output) beside `find ROOT -maxdepth 4 -type d` of the same tree,
// both warm. The goal: at most 1.5 times find's wall time (the "ratio" counter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "cleanup/ProjectBuilds.hpp"

extern char** environ;

namespace {

using namespace tolvar;

constexpr long wanted = 200'000;

// 20 projects, each with a Cargo.toml and a "target" of 300 files, and 10 × 10 × 10 source folders
// with files; web projects also hold "node_modules" and a "package.json".
struct Tree {
    std::string root;
    long entries = 0;
    long found = 0;

    Tree() {
        char name[] = "/tmp/tolvar-bench-XXXXXX";
        root = ::mkdtemp(name);
        auto folder = [&](const std::string& path) {
            if (::mkdir(path.c_str(), 0755) == 0) ++entries;
        };
        auto file = [&](const std::string& path) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::close(fd);
                ++entries;
            }
        };
        for (int p = 0; p < 20; ++p) {
            std::string project = root + "/project" + std::to_string(p);
            folder(project);
            file(project + "/Cargo.toml");
            folder(project + "/target");
            for (int f = 0; f < 300; ++f) file(project + "/target/o" + std::to_string(f));
            if (p % 2 == 0) {
                file(project + "/package.json");
                folder(project + "/node_modules");
                for (int f = 0; f < 200; ++f) folder(project + "/node_modules/pkg" + std::to_string(f));
            }
            for (int s = 0; s < 10; ++s) {
                std::string src = project + "/src" + std::to_string(s);
                folder(src);
                for (int m = 0; m < 10; ++m) {
                    std::string mod = src + "/mod" + std::to_string(m);
                    folder(mod);
                    for (int d = 0; d < 10; ++d) {
                        std::string leaf = mod + "/dir" + std::to_string(d);
                        folder(leaf);
                        for (int f = 0; f < 9 && entries < wanted; ++f)
                            file(leaf + "/file" + std::to_string(f) + ".rs");
                    }
                }
            }
        }
    }
    ~Tree() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// find's wall time, its output going nowhere.
double runFind() {
    std::vector<std::string> args{"/usr/bin/find", tree().root, "-maxdepth", "4", "-type", "d"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds(start);
}

double runFinder() {
    auto start = std::chrono::steady_clock::now();
    auto found = ProjectBuilds::find(tree().root, 4);
    double took = seconds(start);
    tree().found = static_cast<long>(found.size());
    return took;
}

// Both, alternating, so that a change of the machine's load hits both alike.
void BM_FindBesideFind(benchmark::State& state) {
    auto& t = tree();
    runFind();
    runFinder();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        theirs.push_back(runFind());
        ours.push_back(runFinder());
    }
    double mOurs = bench::median(ours), mTheirs = bench::median(theirs);
    state.counters["entries"] = static_cast<double>(t.entries);
    state.counters["found"] = static_cast<double>(t.found);
    state.counters["ours_ms"] = mOurs * 1000;
    state.counters["find_ms"] = mTheirs * 1000;
    state.counters["ratio"] = mTheirs > 0 ? mOurs / mTheirs : 0;
    state.SetLabel("load " + bench::loadAverage());
}

}  // namespace

BENCHMARK(BM_FindBesideFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

BENCHMARK_MAIN();
