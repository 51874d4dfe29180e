// How long one click on the status menu takes on the main thread when a publish arrived while it
// was closed (the menu-latency probe's click with a pending rebuild), with 20 services and 12
// tidy-soon items, and a face that lays the items out the way the tray does. Prints the probe's
// own summary line of 500 clicks beside the machine's load. Goal: median at most 5 ms, p95 at
// most 20 ms a click.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "BenchFigures.hpp"
#include "statusmenu/MenuFace.hpp"
#include "statusmenu/MenuProbe.hpp"
#include "statusmenu/StatusMenu.hpp"

using namespace tolvar;

namespace {

// Copies every item and its subtitle, as the tray's table of entries does.
struct CopyingFace : MenuFace {
    std::vector<MenuItem> shown;
    size_t lines = 0;
    void showIcon(const std::string&, const std::string&) override {}
    void showItems(const std::vector<MenuItem>& items) override {
        shown = items;
        lines = 0;
        count(items);
    }
    void count(const std::vector<MenuItem>& items) {
        for (const auto& i : items) {
            lines += i.subtitle.empty() ? 1 : 2;
            count(i.children);
        }
    }
};

std::pair<Status, Config> busyRecord(Date now) {
    Config config;
    Status status(now);
    status.system.memoryTotalGB = 32;
    status.system.memoryUsedGB = 20;
    for (int i = 0; i < 20; ++i) {
        std::string id = "svc" + std::to_string(i);
        Service s(id, "Service " + std::to_string(i));
        s.command = {"node", "server.js"};
        s.needs = {i % 4 ? "svc" + std::to_string(i - 1) : ""};
        if (s.needs[0].empty()) s.needs.clear();
        config.services.push_back(s);
        ServiceStatus row;
        row.id = id;
        row.name = s.name;
        row.state = i % 7 ? ServiceStatus::State::running : ServiceStatus::State::failed;
        status.services.push_back(row);
    }
    std::vector<TidySoon::Item> items;
    for (int i = 0; i < 12; ++i)
        items.push_back(TidySoon::Item{(i % 2 ? "session:" : "worktree:") + std::to_string(i),
                                       i % 2 ? TidySoon::Item::Kind::session : TidySoon::Item::Kind::worktree,
                                       "Item " + std::to_string(i), "/home/me/src/item-" + std::to_string(i),
                                       now + 86'400.0 * (i + 1)});
    status.tidySoon = items;
    return {status, config};
}

void BM_StaleClick(benchmark::State& state) {
    CopyingFace face;
    StatusMenu::World world;
    StatusMenu menu(std::move(world), face);
    auto [status, config] = busyRecord(Date::now());
    for (auto _ : state) {
        menu.opened();
        menu.update(status, config);  // arrives while open: the close rebuilds
        menu.closed();
        benchmark::DoNotOptimize(face.lines);
    }
}
BENCHMARK(BM_StaleClick)->Unit(benchmark::kMicrosecond);

void probeLine() {
    CopyingFace face;
    StatusMenu menu(StatusMenu::World{}, face);
    auto [status, config] = busyRecord(Date::now());
    std::vector<double> samples;
    for (int i = 0; i < 500; ++i) {
        menu.update(status, config);
        auto t0 = std::chrono::steady_clock::now();
        menu.opened();
        menu.update(status, config);
        menu.closed();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("%s (load %s; %zu menu lines)\n", menuProbeLine(samples).c_str(), bench::loadAverage().c_str(),
                face.lines);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    probeLine();
    return 0;
}
