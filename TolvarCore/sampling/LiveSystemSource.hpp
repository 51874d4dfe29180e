#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sampling/SystemSource.hpp"

namespace tolvar {

// The system's figures on Linux, through platform/'s readers: /proc/stat, /proc/meminfo,
// /proc/pressure/memory, the thermal zones of /sys and statvfs of "/". /proc/meminfo serves
// several figures and is read once per reading (from beginReading() to the next).
class LiveSystemSource : public SystemSource {
public:
    // `proc`: where /proc is (tests give a fixture folder).
    explicit LiveSystemSource(std::string proc = "/proc");

    void beginReading() override;
    std::optional<CpuTicks> cpuTicks() override;
    int activeProcessors() override;
    Thermal thermal() override;
    std::optional<double> load1() override;
    std::optional<double> physicalMemoryBytes() override;
    std::optional<VMFigures> vmFigures() override;
    std::optional<MemoryPressure> memoryPressure() override;
    std::optional<SwapFigures> swap() override;
    std::optional<double> realFreeBytes() override;
    VolumeCapacity volumeCapacity() override;

private:
    using Meminfo = std::map<std::string, std::uint64_t>;
    // This reading's /proc/meminfo, read on first use; none when it cannot be read.
    const std::optional<Meminfo>& meminfo();

    std::string proc_;
    bool meminfoRead_ = false;
    std::optional<Meminfo> meminfo_;
};

}  // namespace tolvar
