// `tolvar status` against `cat` of the same status file, each as a whole process started from
// here, for a full record (60 events) and one without events. Goal: the tool costs at most 1.3
// times what cat costs.
//
//   cli_status_bench [repetitions] [runs per repetition] [tolvar ...]
//
// The tool is found next to this program's build folder (../tolvard/tolvar), or at $TOLVAR_BINARY;
// more than one may be given (say the build before and after a change) to be measured in the same
// run. Each repetition starts cat and every tool in turns, the order rotated every round, so all
// see the same load; a repetition's ratio is the median cost of a tool's runs over the median cost
// of cat's, and the median of the repetitions' ratios is reported. Cost is the child's CPU time
// (user + system, from wait4), which a busy machine barely moves; wall time is shown beside it.
//
// Each tool runs from a copy made here, as an installed tool is a copied file: the linker's own
// output stays in the page cache in small pieces and takes more page faults to start (on Linux
// 6.18, about 4 more and 8-13 % more CPU for the same bytes), which says nothing about the tool.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "platform/HelperLock.hpp"
#include "status/Status.hpp"

extern char** environ;

namespace {

using namespace tolvar;
using bench::loadAverage;
using bench::median;

std::string defaultTool() {
    if (const char* p = std::getenv("TOLVAR_BINARY"); p && *p) return p;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program");
    self[n] = '\0';
    return parentFolder(parentFolder(self)) + "/tolvard/tolvar";
}

// A home folder with a status record: as full as a long-running helper makes it (the 60 events
// it keeps), or without events, as right after the helper starts. The helper's lock is held
// here, as a running helper holds it: without it the tool takes the record for a dead helper's.
struct Home {
    std::string folder;
    std::string status;
    int events = 0;
    Date written;
    std::unique_ptr<HelperLock> lock;

    explicit Home(int eventCount) : events(eventCount) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        folder = tmpl;
        status = folder + "/status.json";
        lock = HelperLock::acquire(folder, 0);
        if (!lock) throw std::runtime_error("cannot take the helper's lock");
        write();
    }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Rewritten whenever it nears the refresh age, so every run answers at once.
    void keepFresh() {
        if (Date::now() - written >= 10) write();
    }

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
        for (int i = 0; i < events; ++i)
            s.events.push_back(
                Event{Date::now() - 60.0 * i, Event::Level::info,
                      "Slowed down program-" + std::to_string(i) +
                          " (85%). They keep working, just slower, and go back to normal once the Mac is calm."});
        if (!s.save(status)) throw std::runtime_error("cannot write the status file");
    }
};

// Copies of the tools in a temp folder, one folder each so that they keep their names.
struct Copies {
    std::string folder;
    std::vector<std::string> paths;

    explicit Copies(const std::vector<std::string>& tools) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-bench-tools-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        folder = tmpl;
        for (size_t i = 0; i < tools.size(); ++i) {
            std::filesystem::path copy = std::filesystem::path(folder) / std::to_string(i) / "tolvar";
            std::filesystem::create_directory(copy.parent_path());
            std::filesystem::copy_file(tools[i], copy);
            paths.push_back(copy.string());
        }
    }
    ~Copies() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

struct Run {
    double cpu = 0;   // seconds, user + system of the child
    double wall = 0;  // seconds from start to reaped
};

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Run runToEnd(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    double start = now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("lost " + argv[0]);
    double wall = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return Run{seconds(usage.ru_utime) + seconds(usage.ru_stime), wall};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
        const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
        std::vector<std::string> tools;
        for (int i = 3; i < argc; ++i) tools.push_back(argv[i]);
        if (tools.empty()) tools.push_back(defaultTool());
        const Copies copies(tools);

        std::printf("load average before: %s; %ld processors online\n", loadAverage().c_str(),
                    sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("%-48s %8s %10s %10s %8s %8s\n", "command", "record", "cpu us", "wall us", "ratio", "wall");
        for (int events : {60, 0}) {
            Home home(events);
            setenv("TOLVAR_HOME", home.folder.c_str(), 1);
            std::vector<std::vector<std::string>> commands{{"/bin/cat", home.status}};
            for (const auto& tool : copies.paths) commands.push_back({tool, "status"});
            for (const auto& command : commands) runToEnd(command);  // warm the page cache

            const size_t n = commands.size();
            std::vector<std::vector<double>> cpu(n), wall(n), ratio(n), wallRatio(n);
            for (int rep = 0; rep < repetitions; ++rep) {
                std::vector<std::vector<double>> repCPU(n), repWall(n);
                for (int round = 0; round < runs; ++round) {
                    home.keepFresh();
                    for (size_t k = 0; k < n; ++k) {
                        size_t i = (k + static_cast<size_t>(round)) % n;  // rotated: nobody always goes first
                        Run r = runToEnd(commands[i]);
                        repCPU[i].push_back(r.cpu);
                        repWall[i].push_back(r.wall);
                    }
                }
                for (size_t i = 0; i < n; ++i) {
                    cpu[i].push_back(median(repCPU[i]));
                    wall[i].push_back(median(repWall[i]));
                    ratio[i].push_back(median(repCPU[i]) / median(repCPU[0]));
                    wallRatio[i].push_back(median(repWall[i]) / median(repWall[0]));
                }
            }
            const std::string size = std::to_string(std::filesystem::file_size(home.status) / 1024) + " KiB";
            for (size_t i = 0; i < n; ++i) {
                std::string name = i ? tools[i - 1] + " status" : commands[0][0] + " status.json";
                std::printf("%-48s %8s %10.0f %10.0f %8.2f %8.2f\n", name.c_str(), size.c_str(), median(cpu[i]) * 1e6,
                            median(wall[i]) * 1e6, median(ratio[i]), median(wallRatio[i]));
            }
        }
        std::printf("load average after: %s\n", loadAverage().c_str());
        std::printf("(medians of %d repetitions of %d runs each; ratio = CPU time over cat's of the same file)\n",
                    repetitions, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cli_status_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
