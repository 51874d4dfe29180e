/*
 * Each system figure is made here by calling one of platform/'s readers and shaping what it
 * returns. Physical memory, use, pressure and swap draw on one meminfo snapshot, which
 * beginReading() drops and the first of them to ask fills again; the other figures are read anew
 * on each call. A figure whose source or key is absent comes back absent, not as zero. The folder
 * given as proc_ steers only meminfo and the pressure file.
 */
#include "sampling/LiveSystemSource.hpp"

#include "platform/ProcFS.hpp"
#include "sampling/SystemRules.hpp"

namespace tolvar {
namespace {
std::optional<std::uint64_t> value(const std::map<std::string, std::uint64_t>& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}
}  // namespace

LiveSystemSource::LiveSystemSource(std::string proc) : proc_(std::move(proc)) {}

// Without this call the old snapshot, or an earlier failure to read it, is served again.
void LiveSystemSource::beginReading() {
    meminfoRead_ = false;
    meminfo_.reset();
}

const std::optional<LiveSystemSource::Meminfo>& LiveSystemSource::meminfo() {
    // The flag is kept apart from the optional so that a failed read also counts as done and is
    // not tried again for each figure.
    if (!meminfoRead_) {
        meminfo_ = procfs::readMeminfo(proc_ + "/meminfo");
        meminfoRead_ = true;
    }
    return meminfo_;
}

std::optional<CpuTicks> LiveSystemSource::cpuTicks() {
    auto line = procfs::readCpuLine();
    if (!line) return std::nullopt;
    return cpuTicksFrom(*line);
}

int LiveSystemSource::activeProcessors() { return procfs::onlineProcessors(); }

Thermal LiveSystemSource::thermal() { return thermalFromZones(procfs::readThermalZones()); }

std::optional<double> LiveSystemSource::load1() { return procfs::loadAverage1(); }

std::optional<double> LiveSystemSource::physicalMemoryBytes() {
    const auto& info = meminfo();
    if (!info) return std::nullopt;
    auto total = value(*info, "MemTotal");
    if (!total) return std::nullopt;
    return static_cast<double>(*total);
}

std::optional<VMFigures> LiveSystemSource::vmFigures() {
    const auto& info = meminfo();
    if (!info) return std::nullopt;
    auto total = value(*info, "MemTotal");
    auto available = value(*info, "MemAvailable");
    if (!total || !available) return std::nullopt;
    VMFigures vm;
    // The figures are unsigned: 16 GiB total with 10 available gives 6 used, while available above
    // total gives 0 instead of wrapping to a huge number.
    vm.usedBytes = *total > *available ? static_cast<double>(*total - *available) : 0;
    // Memory holding compressed pages: the zswap pool and any zram devices.
    vm.compressedBytes = static_cast<double>(value(*info, "Zswap").value_or(0) + procfs::zramUsedBytes());
    return vm;
}

std::optional<MemoryPressure> LiveSystemSource::memoryPressure() {
    const auto& info = meminfo();
    std::optional<std::uint64_t> available, total;
    // No early return here: without meminfo the pressure file is still read, and both amounts are
    // passed on as absent.
    if (info) {
        available = value(*info, "MemAvailable");
        total = value(*info, "MemTotal");
    }
    return pressureLevel(procfs::readMemoryPressure(proc_ + "/pressure/memory"), available, total);
}

std::optional<SwapFigures> LiveSystemSource::swap() {
    const auto& info = meminfo();
    if (!info) return std::nullopt;
    auto total = value(*info, "SwapTotal");
    auto free = value(*info, "SwapFree");
    if (!total || !free) return std::nullopt;
    // A machine without swap reports 0 of 0, which differs from the absent answer for unreadable
    // figures.
    return SwapFigures{*total > *free ? static_cast<double>(*total - *free) : 0, static_cast<double>(*total)};
}

std::optional<double> LiveSystemSource::realFreeBytes() {
    auto v = procfs::volumeFigures("/");
    if (!v) return std::nullopt;
    return v->availableBytes;
}

VolumeCapacity LiveSystemSource::volumeCapacity() {
    // Linux keeps no purgeable space: free for important use is the real free space.
    VolumeCapacity c;
    if (auto v = procfs::volumeFigures("/")) {
        c.importantBytes = v->availableBytes;
        c.totalBytes = v->totalBytes;
    }
    return c;
}

}  // namespace tolvar
