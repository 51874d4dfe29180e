// Measuring one generated tree of 500,000 entries (nested folders, small files, some hard links)
// beside `du -s` and `du -s --apparent-size` of the same tree, all warm; then growth walks over
// 2,000 candidate folders of it within a drill's budget.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/FolderSize.hpp"
#include "drill/GrowthWalk.hpp"

// Handed to posix_spawn so that du runs with this process's environment, locale included.
extern char** environ;

namespace {

using namespace tolvar;

// 20 × 25 × 10 leaf folders of 99 entries each, one in 50 files a hard link to a file elsewhere.
struct Tree {
    std::string root;
    std::vector<std::string> leaves;
    // Files, hard links and folders below the root; the root itself is not counted.
    long entries = 0;
    std::int64_t folderBlocks = 0;  // what du counts for the folders themselves

    // Without the cap the loops would make 500,520 entries: 5,520 folders and 495,000 files. The
    // cap is checked for files but not for folders, so the last five leaves stay empty and the
    // count ends at 500,005 when every call succeeds.
    Tree() {
        char name[] = "/tmp/tolvar-bench-XXXXXX";
        root = ::mkdtemp(name);
        std::string firstFile;
        const std::string content(1500, 'x');
        auto folder = [&](const std::string& path) {
            ::mkdir(path.c_str(), 0755);
            ++entries;
        };
        for (int a = 0; a < 20; ++a) {
            auto pa = root + "/a" + std::to_string(a);
            folder(pa);
            for (int b = 0; b < 25; ++b) {
                auto pb = pa + "/b" + std::to_string(b);
                folder(pb);
                for (int c = 0; c < 10; ++c) {
                    auto pc = pb + "/c" + std::to_string(c);
                    folder(pc);
                    leaves.push_back(pc);
                    for (int f = 0; f < 99 && entries < 500'000; ++f) {
                        auto file = pc + "/f" + std::to_string(f);
                        // With f below 99 this holds for f = 49 alone, so a leaf gets at most one
                        // link. The links share the inode of the very first file, whose blocks du
                        // counts once however many names it has.
                        if (f % 50 == 49 && !firstFile.empty()) {
                            if (::link(firstFile.c_str(), file.c_str()) == 0) ++entries;
                            continue;
                        }
                        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                        if (fd < 0) continue;
                        // Sizes cycle through 1500, 750 and 500 bytes as f % 3 goes 0, 1, 2, which
                        // keeps apparent size and allocated blocks apart.
                        if (::write(fd, content.data(), content.size() / (1 + f % 3)) < 0) {
                        }
                        ::close(fd);
                        ++entries;
                        if (firstFile.empty()) firstFile = file;
                    }
                }
            }
        }
        // Runs after the files exist, since a folder's own blocks can grow as names are added to
        // it. st_blocks counts units of 512 bytes, whatever the file system's block size.
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            struct stat st {};
            if (item.is_directory() && ::lstat(item.path().c_str(), &st) == 0) folderBlocks += st.st_blocks * 512;
        }
        // The recursive iterator does not yield its starting folder, but du counts it, so the root
        // is added by hand.
        struct stat st {};
        ::lstat(root.c_str(), &st);
        folderBlocks += st.st_blocks * 512;
    }
    ~Tree() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};

// Built on the first call and shared by the benchmarks that follow, then removed at normal exit.
// Calling it before the timed loop keeps the building out of the figures.
Tree& tree() {
    static Tree t;
    return t;
}

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark: for this process it
// includes building the tree, and for children it is the largest one waited for, not a sum.
double peakMiB(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// du's answer in bytes (blocks of 1 byte), its output read through a pipe.
double runDu(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"/usr/bin/du", "-s", "-B1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(tree().root);
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must not change between here and the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (::pipe(p) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end it has no use
    // for is closed.
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    posix_spawn_file_actions_addclose(&actions, p[0]);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    // The parent's write end must be closed before reading: while it stays open, read would never
    // report the end of the output.
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(p[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(p[0]);
    // Waiting reaps the child and is also what adds its usage to RUSAGE_CHILDREN, which peakMiB
    // reads later.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // strtod stops at the tab after the number, so "4096", a tab and the path give 4096. Empty
    // output gives 0, and a failed pipe has already returned -1.
    return std::strtod(out.c_str(), nullptr);
}

void BM_FolderSizeMeasure(benchmark::State& state) {
    auto& t = tree();
    FolderSize size = FolderSize::measure(t.root);  // warm
    for (auto _ : state) {
        size = FolderSize::measure(t.root);
        benchmark::DoNotOptimize(size);
    }
    state.counters["entries"] = static_cast<double>(t.entries);
    state.counters["allocated"] = static_cast<double>(size.allocated);
    // The folders' own blocks are taken out of du's total to give a figure to hold beside
    // "allocated".
    state.counters["du_minus_folders"] = runDu({}) - static_cast<double>(t.folderBlocks);
    state.counters["peak_MiB"] = peakMiB(RUSAGE_SELF);
}

void BM_DuS(benchmark::State& state) {
    // An untimed first run warms the caches, as in the other two measurements of the whole tree.
    double total = runDu({});
    for (auto _ : state) total = runDu({});
    state.counters["allocated"] = total;
    state.counters["folder_blocks"] = static_cast<double>(tree().folderBlocks);
    state.counters["peak_MiB"] = peakMiB(RUSAGE_CHILDREN);
}

void BM_DuApparentSize(benchmark::State& state) {
    double total = runDu({"--apparent-size"});
    for (auto _ : state) total = runDu({"--apparent-size"});
    state.counters["apparent"] = total;
}

// The drill's loop over its candidates: each walk stops at its slice or at the whole budget,
// whichever comes first; the budget running out before the last candidate makes it partial.
void drillOver(benchmark::State& state, double budget) {
    auto& t = tree();
    const std::size_t candidates = 2000;
    bool partial = false;
    std::size_t measured = 0;
    double took = 0;
    for (auto _ : state) {
        const Date start = Date::now();
        const Date end = start + budget;
        // Reset for every iteration, so the counters below describe the last one rather than a
        // sum.
        partial = false;
        measured = 0;
        for (std::size_t i = 0; i < candidates; ++i) {
            // Checked before a walk starts, so "measured" counts walks begun, including one that
            // the deadline cut short.
            if (Date::now() >= end) {
                partial = true;
                break;
            }
            const auto& folder = t.leaves[i % t.leaves.size()];
            // The deadline is the nearer of the budget's end and 3 s from now: with 1 s of budget
            // left, the walk gets 1 s.
            auto walk = GrowthWalk::measure(folder, start - 3600, false, 3, std::min(end, Date::now() + 3));
            benchmark::DoNotOptimize(walk);
            ++measured;
            // A walk cut by its own 3 s slice also makes the run partial, though the loop goes on
            // to the next candidate.
            if (walk.partial) partial = true;
        }
        took = Date::now() - start;
    }
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["measured"] = static_cast<double>(measured);
    state.counters["partial"] = partial ? 1 : 0;
    state.counters["seconds"] = took;
    state.counters["budget"] = budget;
}

void BM_DrillWithinBudget(benchmark::State& state) { drillOver(state, 45); }
// At 0.02 s for 2,000 candidates, finishing would take a walk of 10 microseconds on average.
void BM_DrillBudgetRunsOut(benchmark::State& state) { drillOver(state, 0.02); }

}  // namespace

// Wall time: du's work happens in a child, which the CPU clock of this process does not see.
BENCHMARK(BM_FolderSizeMeasure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DuS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DuApparentSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DrillWithinBudget)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DrillBudgetRunsOut)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
