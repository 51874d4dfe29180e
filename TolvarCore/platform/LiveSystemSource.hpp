#pragma once
#include "sampling/SystemSource.hpp"

namespace tolvar {

// The system's figures on Linux: /proc/stat, /proc/meminfo, /proc/pressure/memory, the thermal
// zones of /sys and statvfs of "/". Every figure is read on its own.
class LiveSystemSource : public SystemSource {
public:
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
};

}  // namespace tolvar
