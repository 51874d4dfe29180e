// One scanner pass beside the floor of such a pass: a small C reader that lists /proc and reads
// each process's stat and statm once. Both run against the same processes, with 100 and with
// 1,000 extra sleeping processes that this program starts (and ends, also when it fails).
// Goal: a pass costs at most 1.2 times the floor at both sizes, growing linearly.
//
//   scan_floor [repetitions] [passes per repetition]
//
// Each repetition times a few floor passes and a few scanner passes back to by back (in turns,
// the order swapped every time), so both see the same load; the ratio is taken per repetition
// and the median reported. Time is this thread's CPU time: on a busy machine wall time mostly
// measures waiting for a processor. Wall time is shown beside it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "BenchFigures.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessScanner.hpp"

namespace {

using tolvar::bench::loadAverage;
using tolvar::bench::median;

// ---- the extra sleeping processes --------------------------------------------------------------

std::vector<pid_t> sleepers;

void endSleepers() {
    for (pid_t pid : sleepers) kill(pid, SIGKILL);
    for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);
    sleepers.clear();
}

void endSleepersAndQuit(int signal) {
    endSleepers();
    std::_Exit(128 + signal);
}

bool startSleepers(int count) {
    const pid_t self = getpid();
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // Gone with this program however it ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) _exit(1);
            execl("/bin/sleep", "sleep", "infinity", static_cast<char*>(nullptr));
            _exit(127);
        }
        sleepers.push_back(pid);
    }
    // Past exec: each sleeper is a plain sleeping program before anything is measured.
    for (pid_t pid : sleepers) {
        char path[64], link[256];
        std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
        for (int tries = 0; tries < 2000; ++tries) {
            ssize_t n = readlink(path, link, sizeof link - 1);
            if (n > 0 && std::string_view(link, static_cast<size_t>(n)).find("sleep") != std::string_view::npos) break;
            usleep(1000);
        }
    }
    return true;
}

// ---- the floor: a small C reader ------------------------------------------------------------------

int procFolder = -1;

long readOnce(const char* path, char* buf, size_t cap) {
    int fd = openat(procFolder, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read(fd, buf, cap);
    close(fd);
    return n;
}

// What a pass must learn at least: CPU time from stat, resident and shared pages from statm.
unsigned long long floorPass(int& processes) {
    unsigned long long sum = 0;
    processes = 0;
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    char path[300], buf[2048];
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
        long n = readOnce(path, buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = '\0';
        const char* p = std::strrchr(buf, ')');
        if (!p) continue;
        for (int field = 2; field < 14 && p; ++field) p = std::strchr(p + 1, ' ');  // to utime
        if (!p) continue;
        char* end = nullptr;
        sum += std::strtoull(p + 1, &end, 10);
        sum += std::strtoull(end, nullptr, 10);
        std::snprintf(path, sizeof path, "%s/statm", entry->d_name);
        n = readOnce(path, buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = '\0';
        std::strtoull(buf, &end, 10);
        unsigned long long resident = std::strtoull(end, &end, 10);
        unsigned long long shared = std::strtoull(end, nullptr, 10);
        sum += resident - shared;
        ++processes;
    }
    closedir(dir);
    return sum;
}

// ---- timing -----------------------------------------------------------------------------------

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Cost {
    double cpu = 0;   // this thread's CPU seconds per pass
    double wall = 0;  // seconds per pass
};

template <class Pass>
Cost timed(int passes, Pass pass) {
    double c0 = seconds(CLOCK_THREAD_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < passes; ++i) pass();
    return Cost{(seconds(CLOCK_THREAD_CPUTIME_ID) - c0) / passes, (seconds(CLOCK_MONOTONIC) - w0) / passes};
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    procFolder = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFolder < 0) {
        std::perror("/proc");
        return 1;
    }
    std::atexit(endSleepers);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, endSleepersAndQuit);

    std::printf("load average before: %s; %ld processors online\n", loadAverage().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%6s %9s %12s %12s %12s %12s %8s %8s\n", "extra", "processes", "floor us/p", "scan us/p", "floor ms",
                "scan ms", "ratio", "wall");
    int started = 0;
    for (int extra : {100, 1000}) {
        if (!startSleepers(extra - started)) {
            std::fprintf(stderr, "could not start the sleeping processes\n");
            return 1;
        }
        started = extra;
        tolvar::ProcessScanner scanner(std::make_shared<tolvar::LiveProcessSource>());
        scanner.scanAll(6, 4);  // names, identities and write counters are known from here on
        int processes = 0;
        unsigned long long sink = 0;
        std::vector<double> floorCPU, scanCPU, ratios, wallRatios;
        for (int rep = 0; rep < repetitions; ++rep) {
            auto floor = [&] { sink += floorPass(processes); };
            auto scan = [&] { sink += scanner.scanAll(6, 4).memory.size(); };
            Cost f, s;
            if (rep % 2 == 0) {
                f = timed(passes, floor);
                s = timed(passes, scan);
            } else {
                s = timed(passes, scan);
                f = timed(passes, floor);
            }
            floorCPU.push_back(f.cpu);
            scanCPU.push_back(s.cpu);
            ratios.push_back(s.cpu / f.cpu);
            wallRatios.push_back(s.wall / f.wall);
        }
        const double n = static_cast<double>(scanner.lastPass().size());
        std::printf("%6d %9.0f %12.2f %12.2f %12.3f %12.3f %8.2f %8.2f\n", extra, n, median(floorCPU) / n * 1e6,
                    median(scanCPU) / n * 1e6, median(floorCPU) * 1e3, median(scanCPU) * 1e3, median(ratios),
                    median(wallRatios));
        if (sink == 42) std::printf(" ");
    }
    endSleepers();
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::printf("(medians of %d repetitions of %d passes; times are CPU time, ratio = scanner / floor)\n", repetitions,
                passes);
    return 0;
}
