#pragma once
// Written sources for the readers: a process table and the system's figures, each a plain value
// the test sets, with the asks counted where a test needs to see them.
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "sampling/ProcessSource.hpp"
#include "sampling/Sampler.hpp"
#include "sampling/SystemSource.hpp"

namespace tolvar::test {

inline constexpr double fakeGiB = 1024.0 * 1024.0 * 1024.0;

struct FakeProcess {
    std::uint64_t cpuTicks = 0;
    std::uint64_t startTicks = 1;
    pid_t parent = 1;
    std::string shortName = "proc";
    double footprintGB = 0.01;
    double residentGB = 0.01;
    double swappedGB = 0;
    std::optional<std::uint64_t> written;
    std::optional<TaskMemory> memory;
    std::string path = "/usr/bin/proc";
    std::string name = "proc";
    std::vector<std::string> commandLine;
    std::optional<pid_t> group;
    bool listening = false;
    bool unreadable = false;  // the usage read fails
    bool denied = false;      // ... refused by the kernel
    double cpuPercent = 0;    // its share of one core from now on: advance() adds the ticks

    // Its footprint and resident memory alike.
    void setGB(double gb) { footprintGB = residentGB = gb; }
};

// A process table the test writes, counting what the scanner asks.
class FakeTable : public ProcessSource {
public:
    std::map<pid_t, FakeProcess> table;
    std::vector<pid_t> order;  // the kernel's listing order
    std::uint64_t clock = 1'000'000'000;
    Date wall{1'700'000'000};
    pid_t self = 999;
    bool swapping = false;
    bool failing = false;  // listing the processes throws, as a broken reader would
    std::map<pid_t, int> usageAsks, memoryAsks, listenAsks, nameAsks;

    FakeProcess& add(pid_t pid, FakeProcess p = {}) {
        table[pid] = std::move(p);
        if (std::find(order.begin(), order.end(), pid) == order.end()) order.push_back(pid);
        return table[pid];
    }
    // A process of 0.1 GB named `name`, busy for `cpuPercent` of a core from now on.
    FakeProcess& add(pid_t pid, const std::string& name, double cpuPercent = 0);
    void remove(pid_t pid) {
        table.erase(pid);
        order.erase(std::remove(order.begin(), order.end(), pid), order.end());
    }
    // Seconds between passes, on the machine clock; each process spends its share of them.
    void advance(double seconds) {
        clock += static_cast<std::uint64_t>(seconds * 1e9);
        wall += seconds;
        for (auto& [pid, p] : table) p.cpuTicks += ticksFor(p.cpuPercent, seconds);
    }
    // Clock ticks worth a given share of one core over `seconds`.
    static std::uint64_t ticksFor(double percent, double seconds) {
        return static_cast<std::uint64_t>(std::llround(percent / 100 * seconds * 1e9 / cpuTimeFactor()));
    }

    std::vector<pid_t> pids() override {
        if (failing) throw std::runtime_error("the process table broke");
        return order;
    }
    std::optional<ProcessUsage> usage(pid_t pid, bool, UsageRefusal& refusal) override {
        ++usageAsks[pid];
        auto it = table.find(pid);
        if (it == table.end() || it->second.unreadable || it->second.denied) {
            refusal.denied = it != table.end() && it->second.denied;
            return std::nullopt;
        }
        const auto& p = it->second;
        return ProcessUsage{
            p.cpuTicks,           p.startTicks, p.parent, p.shortName, p.footprintGB * fakeGiB, p.residentGB * fakeGiB,
            p.swappedGB * fakeGiB};
    }
    std::optional<std::uint64_t> writtenBytes(pid_t pid) override {
        auto it = table.find(pid);
        return it == table.end() ? std::nullopt : it->second.written;
    }
    bool swapInUse() override { return swapping; }
    std::optional<TaskMemory> taskMemory(pid_t pid) override {
        ++memoryAsks[pid];
        auto it = table.find(pid);
        return it == table.end() ? std::nullopt : it->second.memory;
    }
    std::string executablePath(pid_t pid) override { return table.count(pid) ? table[pid].path : ""; }
    std::string programName(pid_t pid) override {
        ++nameAsks[pid];
        return table.count(pid) ? table[pid].name : "";
    }
    std::string shortName(pid_t pid) override { return table.count(pid) ? table[pid].shortName : ""; }
    std::optional<pid_t> parentPid(pid_t pid) override {
        if (!table.count(pid) || table[pid].parent <= 1) return std::nullopt;
        return table[pid].parent;
    }
    std::optional<std::uint64_t> processStart(pid_t pid) override {
        if (!table.count(pid)) return std::nullopt;
        return 1'600'000'000 + table[pid].startTicks;
    }
    std::optional<pid_t> processGroup(pid_t pid) override { return table.count(pid) ? table[pid].group : std::nullopt; }
    std::vector<std::string> commandLine(pid_t pid) override {
        return table.count(pid) ? table[pid].commandLine : std::vector<std::string>{};
    }
    std::optional<std::string> parentChain(pid_t pid, int) override {
        if (!table.count(pid) || !table.count(table[pid].parent)) return std::nullopt;
        return table[table[pid].parent].shortName;
    }
    bool isListening(pid_t pid) override {
        ++listenAsks[pid];
        return table.count(pid) && table[pid].listening;
    }
    std::uint64_t machineTime() override { return clock; }
    Date now() override { return wall; }
    pid_t selfPid() override { return self; }
};

inline FakeProcess proc(const std::string& name, double gb, std::uint64_t ticks = 0) {
    FakeProcess p;
    p.name = name;
    p.shortName = name.substr(0, 15);
    p.path = "/usr/bin/" + name;
    p.footprintGB = gb;
    p.residentGB = gb;
    p.cpuTicks = ticks;
    return p;
}

inline FakeProcess& FakeTable::add(pid_t pid, const std::string& name, double cpuPercent) {
    FakeProcess& p = add(pid, proc(name, 0.1));
    p.cpuPercent = cpuPercent;
    return p;
}

// The system's figures as the test sets them, in GB; a calm, roomy machine at first. With
// `failing` set every ask throws, as a broken reader would.
class FakeSystem : public SystemSource {
public:
    std::optional<CpuTicks> ticks;
    // When set, each reading of the ticks is 1,000 after the one before, busy for this share of them.
    std::optional<double> cpuPercent;
    Thermal heat = Thermal::nominal;
    std::optional<MemoryPressure> pressure = MemoryPressure::normal;
    double memoryGB = 16;
    double usedGB = 8;
    double swapUsedGB = 0;
    double swapTotalGB = 4;
    std::optional<double> realFreeGB = 200;
    double totalGB = 500;
    bool failing = false;

    std::optional<CpuTicks> cpuTicks() override {
        if (cpuPercent) {
            CpuTicks next = ticks.value_or(CpuTicks{});
            next.total += 1000;
            next.busy += static_cast<std::uint64_t>(std::llround(*cpuPercent * 10));
            ticks = next;
        }
        return ask(ticks);
    }
    int activeProcessors() override { return ask(8); }
    Thermal thermal() override { return ask(heat); }
    std::optional<double> load1() override { return ask(std::optional<double>(1.0)); }
    std::optional<double> physicalMemoryBytes() override { return ask(std::optional<double>(memoryGB * fakeGiB)); }
    std::optional<VMFigures> vmFigures() override {
        return ask(std::optional<VMFigures>(VMFigures{usedGB * fakeGiB, 0}));
    }
    std::optional<MemoryPressure> memoryPressure() override { return ask(pressure); }
    std::optional<SwapFigures> swap() override {
        return ask(std::optional<SwapFigures>(SwapFigures{swapUsedGB * fakeGiB, swapTotalGB * fakeGiB}));
    }
    std::optional<double> realFreeBytes() override {
        return ask(realFreeGB ? std::optional<double>(*realFreeGB * fakeGiB) : std::nullopt);
    }
    VolumeCapacity volumeCapacity() override {
        std::optional<double> free;
        if (realFreeGB) free = *realFreeGB * fakeGiB;
        return ask(VolumeCapacity{free, totalGB * fakeGiB});
    }

private:
    template <typename T>
    T ask(T value) {
        if (failing) throw std::runtime_error("the system reader broke");
        return value;
    }
};

}  // namespace tolvar::test
