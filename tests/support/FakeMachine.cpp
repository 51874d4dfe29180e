#include "FakeMachine.hpp"

#include <cmath>

#include "sampling/Sampler.hpp"

namespace tolvar::test {
namespace {
constexpr double gib = 1024.0 * 1024.0 * 1024.0;
}

std::optional<CpuTicks> FakeSystemSource::cpuTicks() {
    // Each reading is 1,000 ticks after the one before, busy for the set share of them.
    ticks_.total += 1000;
    ticks_.busy += static_cast<std::uint64_t>(std::llround(cpuPercent * 10));
    return ticks_;
}

std::optional<double> FakeSystemSource::physicalMemoryBytes() { return 16 * gib; }
std::optional<VMFigures> FakeSystemSource::vmFigures() { return VMFigures{4 * gib, 0}; }
std::optional<double> FakeSystemSource::realFreeBytes() { return freeGB * gib; }
VolumeCapacity FakeSystemSource::volumeCapacity() { return VolumeCapacity{freeGB * gib, totalGB * gib}; }

FakeProcessSource::Process& FakeProcessSource::add(pid_t pid, const std::string& name, double cpuPercent) {
    Process& p = table[pid];
    p.name = name;
    p.cpuPercent = cpuPercent;
    return p;
}

void FakeProcessSource::advance(double seconds) {
    clock_ += static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    for (auto& [pid, p] : table) p.cpuTicks += p.cpuPercent / 100 * seconds * 1e9 / cpuTimeFactor();
}

std::vector<pid_t> FakeProcessSource::pids() {
    std::vector<pid_t> list;
    for (const auto& [pid, p] : table) list.push_back(pid);
    return list;
}

std::optional<ProcessUsage> FakeProcessSource::usage(pid_t pid, bool, UsageRefusal&) {
    auto it = table.find(pid);
    if (it == table.end()) return std::nullopt;
    const Process& p = it->second;
    ProcessUsage u;
    u.cpuTicks = static_cast<std::uint64_t>(std::llround(p.cpuTicks));
    u.startTicks = p.startTicks;
    u.parent = 1;
    u.shortName = p.name.substr(0, 15);
    u.footprintBytes = p.gb * gib;
    u.residentBytes = p.gb * gib;
    return u;
}

std::string FakeProcessSource::executablePath(pid_t pid) {
    auto it = table.find(pid);
    return it == table.end() ? std::string() : "/usr/bin/" + it->second.name;
}

std::string FakeProcessSource::programName(pid_t pid) {
    auto it = table.find(pid);
    return it == table.end() ? std::string() : it->second.name;
}

std::string FakeProcessSource::shortName(pid_t pid) { return programName(pid).substr(0, 15); }

std::optional<std::uint64_t> FakeProcessSource::processStart(pid_t pid) {
    auto it = table.find(pid);
    if (it == table.end()) return std::nullopt;
    return 1'600'000'000 + it->second.startTicks;
}

}  // namespace tolvar::test
