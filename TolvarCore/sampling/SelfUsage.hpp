#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvar {

struct SelfUsageReading {
    double cpuPercent = 0;  // per cent of one core since the previous read
    double memoryMB = 0;    // own footprint, MB of 2^20 bytes
};

// Measures the helper's own CPU use between reads and its memory footprint.
class SelfUsage {
public:
    struct Usage {
        std::uint64_t cpu = 0;  // user + system, CPU-time units
        std::uint64_t footprintBytes = 0;
    };
    // Where the figures come from (live by default; tests give their own).
    struct Source {
        std::function<std::optional<Usage>()> usage;
        std::function<std::uint64_t()> machineTime;
    };

    SelfUsage();
    explicit SelfUsage(Source source, double timebase = 1, double cpuTimebase = 1);

    SelfUsageReading read();

private:
    struct Last {
        std::uint64_t cpu = 0;
        std::uint64_t at = 0;
    };
    std::optional<Last> last_;
    double timebase_;
    double cpuTimebase_;
    Source source_;
};

}  // namespace tolvar
