#pragma once
// How the kernel's raw figures become the reading's states.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ProcFS.hpp"
#include "sampling/SystemSample.hpp"
#include "sampling/SystemSource.hpp"

namespace tolvar {

// busy = user + nice + system + irq + softirq + steal; total = busy + idle + iowait.
CpuTicks cpuTicksFrom(const procfs::CpuLine& line);

// Each zone against its own trips: at or above a "critical" or "hot" trip → critical; at or
// above its lowest "passive" trip → serious; within 10 °C below it → fair; else nominal. The
// hottest verdict over all zones; no zones → nominal.
Thermal thermalFromZones(const std::vector<procfs::ThermalZone>& zones);

// full avg10 ≥ 10 or available < 5 % of total → critical; some avg10 ≥ 10 or available < 10 %
// → warning; else normal. Absent when neither source could be read.
std::optional<MemoryPressure> pressureLevel(const std::optional<procfs::Pressure>& psi,
                                            std::optional<std::uint64_t> availableBytes,
                                            std::optional<std::uint64_t> totalBytes);

}  // namespace tolvar
