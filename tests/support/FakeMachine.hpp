#pragma once
// A machine and a process table whose every figure a test sets, for driving the helper's
// reading round in-process. Both move on a clock of their own that the test advances together
// with the helper's.
#include <map>
#include <string>
#include <vector>

#include "sampling/ProcessSource.hpp"
#include "sampling/SystemSource.hpp"

namespace tolvar::test {

class FakeSystemSource : public SystemSource {
public:
    double cpuPercent = 0;  // the share the next reading shows
    Thermal heat = Thermal::nominal;
    double freeGB = 200;
    double totalGB = 500;

    std::optional<CpuTicks> cpuTicks() override;
    int activeProcessors() override { return 8; }
    Thermal thermal() override { return heat; }
    std::optional<double> load1() override { return std::nullopt; }
    std::optional<double> physicalMemoryBytes() override;
    std::optional<VMFigures> vmFigures() override;
    std::optional<MemoryPressure> memoryPressure() override { return MemoryPressure::normal; }
    std::optional<SwapFigures> swap() override { return SwapFigures{0, 0}; }
    std::optional<double> realFreeBytes() override;
    VolumeCapacity volumeCapacity() override;

private:
    CpuTicks ticks_;
};

class FakeProcessSource : public ProcessSource {
public:
    struct Process {
        std::string name;
        double cpuPercent = 0;  // its share of one core from now on
        double gb = 0.1;
        std::uint64_t startTicks = 1;
        double cpuTicks = 0;
    };

    std::map<pid_t, Process> table;
    pid_t self = 999'999;

    Process& add(pid_t pid, const std::string& name, double cpuPercent = 0);
    // Moves the machine clock on; every process's CPU time grows by its share.
    void advance(double seconds);

    std::vector<pid_t> pids() override;
    std::optional<ProcessUsage> usage(pid_t pid, bool withSwap, UsageRefusal& refusal) override;
    std::optional<std::uint64_t> writtenBytes(pid_t) override { return std::nullopt; }
    bool swapInUse() override { return false; }
    std::optional<TaskMemory> taskMemory(pid_t) override { return std::nullopt; }
    std::string executablePath(pid_t pid) override;
    std::string programName(pid_t pid) override;
    std::string shortName(pid_t pid) override;
    std::optional<pid_t> parentPid(pid_t) override { return std::nullopt; }
    std::optional<std::uint64_t> processStart(pid_t pid) override;
    std::vector<std::string> commandLine(pid_t) override { return {}; }
    std::optional<std::string> parentChain(pid_t, int) override { return std::nullopt; }
    bool isListening(pid_t) override { return false; }
    std::uint64_t machineTime() override { return clock_; }
    Date now() override { return Date{1'800'000'000 + static_cast<double>(clock_) / 1e9}; }
    pid_t selfPid() override { return self; }

private:
    std::uint64_t clock_ = 1'000'000'000;
};

}  // namespace tolvar::test
