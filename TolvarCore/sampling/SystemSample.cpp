#include "sampling/SystemSample.hpp"

#include <algorithm>

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(Thermal, {Thermal::nominal, "nominal"}, {Thermal::fair, "fair"},
                  {Thermal::serious, "serious"}, {Thermal::critical, "critical"})

TOLVAR_ENUM_TEXTS(MemoryPressure, {MemoryPressure::normal, "normal"}, {MemoryPressure::warning, "warning"},
                  {MemoryPressure::critical, "critical"})

double SystemSample::purgeableGB() const {
    return std::max(0.0, diskFreeGB - diskRealFreeGB.value_or(diskFreeGB));
}

double SystemSample::realFreeGB() const { return diskRealFreeGB.value_or(diskFreeGB); }

bool SystemSample::diskKnown() const { return diskRealFreeGB.has_value() || diskFreeGB > 0; }

double SystemSample::memoryPercent() const {
    return memoryTotalGB > 0 ? memoryUsedGB / memoryTotalGB * 100 : 0;
}

double SystemSample::swapPercent() const { return swapTotalGB > 0 ? swapUsedGB / swapTotalGB * 100 : 0; }

double SystemSample::diskUsedPercent() const {
    if (diskTotalGB <= 0) return 0;
    return std::clamp((diskTotalGB - realFreeGB()) / diskTotalGB * 100, 0.0, 100.0);
}

void to_json(json& j, const SystemSample& s) {
    j = json{{"cpuPercent", s.cpuPercent},       {"load1", s.load1},
             {"cores", s.cores},                 {"thermal", s.thermal},
             {"memoryTotalGB", s.memoryTotalGB}, {"memoryUsedGB", s.memoryUsedGB},
             {"compressedGB", s.compressedGB},   {"memoryPressure", s.memoryPressure},
             {"swapUsedGB", s.swapUsedGB},       {"swapTotalGB", s.swapTotalGB},
             {"diskFreeGB", s.diskFreeGB},       {"diskTotalGB", s.diskTotalGB}};
    putOpt(j, "diskRealFreeGB", s.diskRealFreeGB);
}

void from_json(const json& j, SystemSample& s) {
    ObjectReader f(j);
    f("cpuPercent", s.cpuPercent);
    f("load1", s.load1);
    f("cores", s.cores);
    f("thermal", s.thermal);
    f("memoryTotalGB", s.memoryTotalGB);
    f("memoryUsedGB", s.memoryUsedGB);
    f("compressedGB", s.compressedGB);
    f("memoryPressure", s.memoryPressure);
    f("swapUsedGB", s.swapUsedGB);
    f("swapTotalGB", s.swapTotalGB);
    f("diskFreeGB", s.diskFreeGB);
    f.opt("diskRealFreeGB", s.diskRealFreeGB);
    f("diskTotalGB", s.diskTotalGB);
}

}  // namespace tolvar
