#pragma once
#include <cstdint>
#include <optional>

#include "sampling/SystemSample.hpp"

namespace tolvar {

// Processor tick counts since boot.
struct CpuTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    bool operator==(const CpuTicks&) const = default;
};

struct VMFigures {
    double usedBytes = 0;
    double compressedBytes = 0;
};

struct SwapFigures {
    double usedBytes = 0;
    double totalBytes = 0;
};

// What the volume says about itself; either value may be missing.
struct VolumeCapacity {
    std::optional<double> importantBytes;  // free for important use
    std::optional<double> totalBytes;
};

// The system's own figures, each read on its own so one refusal touches only its fields.
// The live form (LiveSystemSource) reads /proc, /sys and statvfs; tests give their own.
class SystemSource {
public:
    virtual ~SystemSource() = default;
    // A new reading starts: figures asked for until the next call may share one read of a file
    // (the live form reads /proc/meminfo once for all of them). Every reading calls it first.
    virtual void beginReading() {}
    virtual std::optional<CpuTicks> cpuTicks() = 0;
    virtual int activeProcessors() = 0;
    virtual Thermal thermal() = 0;
    virtual std::optional<double> load1() = 0;
    virtual std::optional<double> physicalMemoryBytes() = 0;
    virtual std::optional<VMFigures> vmFigures() = 0;
    virtual std::optional<MemoryPressure> memoryPressure() = 0;
    virtual std::optional<SwapFigures> swap() = 0;
    // Blocks available to ordinary users on "/" times the block size (the cheap call).
    virtual std::optional<double> realFreeBytes() = 0;
    // The costly volume request.
    virtual VolumeCapacity volumeCapacity() = 0;
};

}  // namespace tolvar
