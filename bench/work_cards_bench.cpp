// Memory cards of 200 merged worktrees of a repository with 5,000 commits on its main line: the
// first round makes every card from git history, a second round with nothing changed keeps them
// (no git at all). The goal: the second round at most a tenth of the first (the "ratio" counter).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "worktrees/WorkCards.hpp"

namespace {

using namespace tolvar;

// Builds a throwaway repository with merged worktrees, then times two card updates over the same
// unchanged trees. Repo writes the history as one stream, imports it, checks out the branches and
// fills the Worktree records by hand; the benchmark passes those records to a new WorkCards store
// twice. The second update must go to the same store as the first, since what the first round left
// there is what the second one is measured on.
constexpr int commitCount = 5'000;
constexpr int worktreeCount = 200;

int run(const std::string& line) { return std::system(line.c_str()); }

std::string output(const std::string& line) {
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void data(std::ofstream& out, const std::string& text) { out << "data " << text.size() << "\n" << text << "\n"; }

// "shop": 5,000 first-parent commits on main, 200 of them GitHub merges of a branch "wtN" with a
// commit of its own; each branch checked out in a linked worktree. Written by git fast-import.
struct Repo {
    std::string root;
    std::string repo;
    std::vector<Worktree> trees;
    Repo() {
        char name[] = "/tmp/tolvar-bench-XXXXXX";
        root = ::mkdtemp(name);
        repo = root + "/shop";
        const std::string stream = root + "/history.fi";
        {
            // The inner scope closes and flushes the stream before git reads it from disk below.
            std::ofstream out(stream, std::ios::binary);
            int mark = 0, mainMark = 0, branch = 0;
            long when = 1'700'000'000;
            for (int i = 1; i <= commitCount; ++i) {
                // Every 25th commit (5,000 / 200) is a merge, so i = 25 makes wt1 and i = 5,000
                // makes wt200. At i = 25 marks 1 to 24 are taken: the branch commit gets 25, the
                // merge gets 26, and its parents are 24 and 25.
                const bool merge = i % (commitCount / worktreeCount) == 0;
                int branchMark = 0;
                if (merge) {
                    ++branch;
                    out << "commit refs/heads/wt" << branch << "\nmark :" << ++mark
                        << "\ncommitter Bench <b@example.invalid> " << when++ << " +0000\n";
                    data(out, "Work on wt" + std::to_string(branch) + "\n");
                    out << "from :" << mainMark << "\nM 644 inline wt" << branch << ".txt\n";
                    data(out, "work " + std::to_string(branch) + "\nmore\n");
                    branchMark = mark;
                }
                out << "commit refs/heads/main\nmark :" << ++mark << "\ncommitter Bench <b@example.invalid> " << when++
                    << " +0000\n";
                if (merge) {
                    data(out, "Merge pull request #" + std::to_string(branch) + " from someone/wt" +
                                  std::to_string(branch) + "\n\nWork number " + std::to_string(branch) + "\n");
                    // fast-import starts from the first parent's files and does not combine
                    // contents for a merge, so the branch's file is written again with the same
                    // text.
                    out << "from :" << mainMark << "\nmerge :" << branchMark << "\nM 644 inline wt" << branch
                        << ".txt\n";
                    data(out, "work " + std::to_string(branch) + "\nmore\n");
                } else {
                    data(out, "Change " + std::to_string(i) + "\n");
                    // The very first commit has no parent; mainMark is still 0 then.
                    if (mainMark) out << "from :" << mainMark << "\n";
                    out << "M 644 inline f" << i % 10 << ".txt\n";
                    data(out, "line " + std::to_string(i) + "\n");
                }
                mainMark = mark;
            }
        }
        // The import fills refs and objects but not the index or the folder, hence the forced
        // checkout after it. "set -e" makes a failing step end the script with a nonzero status.
        // The worktrees land beside the repository, at the paths set in t.path below.
        std::string setup = "set -e; git init -q -b main " + repo + "; cd " + repo + "; git fast-import --quiet < " +
                            stream +
                            "; git checkout -q -f main;"
                            " for w in $(seq 1 " +
                            std::to_string(worktreeCount) + "); do git worktree add -q ../wt$w wt$w; done";
        if (run(setup) != 0) std::abort();
        for (int w = 1; w <= worktreeCount; ++w) {
            Worktree t;
            t.path = root + "/wt" + std::to_string(w);
            t.repo = repo;
            t.project = "shop";
            t.branch = "wt" + std::to_string(w);
            t.head = output("git -C " + repo + " rev-parse wt" + std::to_string(w));
            t.merged = true;
            t.created = t.lastChange = Date::now();
            trees.push_back(t);
        }
    }
    ~Repo() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do; a failed removal is ignored.
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WorkCardsFirstThenLaterRound(benchmark::State& state) {
    Repo r;
    WorkCards::Sources sources;
    sources.projects = {r.root + "/claude-projects"};
    for (auto _ : state) {
        // A new store for each iteration, so the first round finds no cards to keep.
        WorkCards store;
        auto start = std::chrono::steady_clock::now();
        store.update(r.trees, sources, false, Date::now());
        const double first = seconds(start);
        // Missing cards, or a first card without a pr, would make the timing meaningless, so the
        // run stops. The size test comes first and keeps front() off an empty list.
        if (store.cards.size() != worktreeCount || !store.cards.front().pr) std::abort();
        start = std::chrono::steady_clock::now();
        const bool changed = store.update(r.trees, sources, false, Date::now());
        const double later = seconds(start);
        // A reported change means the second round was not the unchanged case the ratio is about.
        if (changed) std::abort();
        std::printf(
            "PROFILE cards: first round %.3f s, a later round %.3f s (%d app sessions, %d agent files read once)\n",
            first, later, 0, 0);
        state.counters["first_s"] = first;
        state.counters["later_s"] = later;
        state.counters["ratio"] = later / first;
        state.SetLabel("goal: ratio <= 0.1; load " + bench::loadAverage());
    }
}
// The benchmark's own time covers both rounds together; the separate figures are in the counters,
// where 2 s and then 0.1 s give a ratio of 0.05.
BENCHMARK(BM_WorkCardsFirstThenLaterRound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
