// One look at a Downloads folder of 500 files (40 real Debian packages, AppImages, archives,
// Flatpak references and ordinary documents), cold (nothing cached: every installer is looked
// at) and warm (the cache of the cold look: nothing is opened). The goal: the warm look opens no
// file ("warm_opened" 0) and takes at most a tenth of the cold one (the "ratio" counter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchFigures.hpp"
#include "cleanup/Installers.hpp"

namespace {

using namespace tolvar;

// A temporary root with a Downloads folder to scan and an Applications folder beside it. The
// package sources are built under the root but outside Downloads, so they do not add to the 500
// files.
struct Downloads {
    std::string root;
    std::string folder;
    std::vector<std::string> apps;
    // Three days ahead of the clock. With files dated a week back, the scan is given a time about
    // ten days after their last change.
    Date now = Date::now() + 3 * 86'400;

    Downloads() {
        char name[] = "/tmp/tolvar-bench-XXXXXX";
        root = ::mkdtemp(name);
        folder = root + "/Downloads";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root + "/Applications");
        apps = {root + "/Applications"};
        auto write = [](const std::string& path, const std::string& content) { std::ofstream(path) << content; };
        // Counts the files in Downloads across three loops: 40 packages, then 60 other installers
        // up to 100, then 400 documents up to 500.
        int made = 0;
        for (int i = 0; i < 40; ++i, ++made) {
            std::string build = root + "/build" + std::to_string(i);
            std::filesystem::create_directories(build + "/DEBIAN");
            write(build + "/DEBIAN/control",
                  "Package: tolvar-bench-pkg" + std::to_string(i) + "\nVersion: 1." + std::to_string(i) +
                      "\nArchitecture: all\nMaintainer: B <b@example.com>\nDescription: b\n");
            std::string line = "dpkg-deb --build '" + build + "' '" + folder + "/pkg" + std::to_string(i) +
                               "_1.0_amd64.deb' >/dev/null 2>&1";
            // Stops the whole program if a package cannot be built, since the figures rest on 40
            // real ones; dpkg-deb must therefore be installed.
            if (std::system(line.c_str()) != 0) std::abort();
        }
        // Tool0 to Tool9 exist as applications while the downloads run through Tool0 to Tool19, so
        // half of those names have a counterpart: Tool3 does, Tool12 does not.
        for (int i = 0; i < 10; ++i) write(root + "/Applications/Tool" + std::to_string(i) + ".AppImage", "");
        const char* kinds[] = {"-x86_64.AppImage", ".tar.gz", ".zip", ".flatpakref"};
        for (int i = 0; made < 100; ++i, ++made)
            write(folder + "/Tool" + std::to_string(i % 20) + "-" + std::to_string(i) + kinds[i % 4], "x");
        const char* others[] = {".pdf", ".png", ".txt", ".csv"};
        for (int i = 0; made < 500; ++i, ++made) write(folder + "/document" + std::to_string(i) + others[i % 4], "x");
        // Every file a week old, so none is too new to look at.
        timespec old[2];
        old[0].tv_sec = old[1].tv_sec = static_cast<time_t>(Date::now().seconds - 7 * 86'400);
        old[0].tv_nsec = old[1].tv_nsec = 0;
        // Done after the last write, because writing a file would set its modification time to the
        // present again.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
    }
    ~Downloads() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};

// Built once, on the first call, which comes before the timed loop; the iterations then scan the
// same unchanged folder.
Downloads& downloads() {
    static Downloads d;
    return d;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_InstallerScanColdAndWarm(benchmark::State& state) {
    auto& d = downloads();
    auto system = Installers::System::live();
    std::vector<double> cold, warm;
    std::int64_t coldOpened = 0, warmOpened = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        // A new cache for every iteration makes the first look cold again, and the second look
        // reuses what the first stored. Cold refers to this cache alone: the kernel's file cache
        // is not dropped.
        InstallerCache cache;
        auto start = std::chrono::steady_clock::now();
        auto first = Installers::scan(d.folder, d.apps, cache, system, d.now);
        cold.push_back(seconds(start));
        start = std::chrono::steady_clock::now();
        auto second = Installers::scan(d.folder, d.apps, cache, system, d.now);
        warm.push_back(seconds(start));
        // These counts are overwritten each time and so come from the last iteration, while the
        // times are medians over them all.
        coldOpened = first.opened;
        warmOpened = second.opened;
        found = second.installers.size();
    }
    double mCold = bench::median(cold), mWarm = bench::median(warm);
    state.counters["cold_ms"] = mCold * 1000;
    state.counters["warm_ms"] = mWarm * 1000;
    // For example, 50 ms cold and 4 ms warm give 0.08, within the goal of 0.1. A cold median of
    // zero reports 0 instead of dividing by it.
    state.counters["ratio"] = mCold > 0 ? mWarm / mCold : 0;
    state.counters["cold_opened"] = static_cast<double>(coldOpened);
    state.counters["warm_opened"] = static_cast<double>(warmOpened);
    state.counters["found"] = static_cast<double>(found);
    state.SetLabel("load " + bench::loadAverage());
}

}  // namespace

// The framework's own time per iteration covers both looks together, so the comparison has to be
// read from the counters.
BENCHMARK(BM_InstallerScanColdAndWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
