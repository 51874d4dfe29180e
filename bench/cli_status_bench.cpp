// `tolvar status` against a fresh status file, as a whole process, beside `cat` of the same file.
// Goal: the tool takes at most three times as long as cat.
//
// The tool is found next to this program's build folder (../tolvard/tolvar), or at $TOLVAR_BINARY.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "status/Status.hpp"

extern char** environ;

namespace {

using namespace tolvar;

std::string toolPath() {
    if (const char* p = std::getenv("TOLVAR_BINARY"); p && *p) return p;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program");
    self[n] = '\0';
    return parentFolder(parentFolder(self)) + "/tolvard/tolvar";
}

// A home folder with a status record as full as a busy machine makes it.
struct Home {
    std::string folder;
    std::string status;

    Home() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        folder = tmpl;
        status = folder + "/status.json";
        setenv("TOLVAR_HOME", folder.c_str(), 1);
        write();
    }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Rewritten whenever it nears the refresh age, so every run answers at once.
    void keepFresh(benchmark::State& state) {
        if (Date::now() - written < 10) return;
        state.PauseTiming();
        write();
        state.ResumeTiming();
    }

    Date written;

    void write() {
        written = Date::now();
        Status s(written);
        s.system.cpuPercent = 63;
        s.system.swapUsedGB = 2.5;
        for (int i = 0; i < 6; ++i) {
            Program p;
            p.pid = 1000 + i;
            p.name = "program-" + std::to_string(i);
            p.gb = 1.5 * i;
            p.cpuPercent = 12.5 * i;
            s.topCPU.push_back(p);
            s.topMemory.push_back(p);
        }
        for (int i = 0; i < 60; ++i)
            s.events.push_back(Event{Date::now() - 60.0 * i, Event::Level::info,
                                     "Slowed down program-" + std::to_string(i) +
                                         " (85%). They keep working, just slower, and go back to normal once the Mac is calm."});
        if (!s.save(status)) throw std::runtime_error("cannot write the status file");
    }
};

void runToEnd(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

Home& home() {
    static Home h;
    return h;
}

void BM_cat(benchmark::State& state) {
    std::vector<std::string> argv{"/bin/cat", home().status};
    for (auto _ : state) {
        home().keepFresh(state);
        runToEnd(argv);
    }
}

void BM_tolvarStatus(benchmark::State& state) {
    std::vector<std::string> argv{toolPath(), "status"};
    for (auto _ : state) {
        home().keepFresh(state);
        runToEnd(argv);
    }
}

// Wall time: the work happens in the child processes, not on this thread.
BENCHMARK(BM_cat)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_tolvarStatus)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
