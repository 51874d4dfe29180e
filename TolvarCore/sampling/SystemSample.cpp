/*
 * Gives the two enums their texts, derives percentages and disk figures from a reading's stored
 * fields, and converts the reading to and from JSON through its field list. The percentages are 0
 * when their total is not above zero, which avoids dividing by zero.
 */
#include "sampling/SystemSample.hpp"

#include <algorithm>

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(Thermal, {Thermal::nominal, "nominal"}, {Thermal::fair, "fair"}, {Thermal::serious, "serious"},
                  {Thermal::critical, "critical"})

TOLVAR_ENUM_TEXTS(MemoryPressure, {MemoryPressure::normal, "normal"}, {MemoryPressure::warning, "warning"},
                  {MemoryPressure::critical, "critical"})

double SystemSample::purgeableGB() const { return std::max(0.0, diskFreeGB - diskRealFreeGB.value_or(diskFreeGB)); }

double SystemSample::realFreeGB() const { return diskRealFreeGB.value_or(diskFreeGB); }

// A real figure of 0 still counts as known; without one, diskFreeGB must be above 0, since 0 is
// also its default.
bool SystemSample::diskKnown() const { return diskRealFreeGB.has_value() || diskFreeGB > 0; }

double SystemSample::memoryPercent() const { return memoryTotalGB > 0 ? memoryUsedGB / memoryTotalGB * 100 : 0; }

double SystemSample::swapPercent() const { return swapTotalGB > 0 ? swapUsedGB / swapTotalGB * 100 : 0; }

double SystemSample::diskUsedPercent() const {
    if (diskTotalGB <= 0) return 0;
    // Based on really free space, so purgeable space counts as used: 100 GB really free of 500
    // gives 80 %, whatever diskFreeGB says.
    return std::clamp((diskTotalGB - realFreeGB()) / diskTotalGB * 100, 0.0, 100.0);
}

void to_json(json& j, const SystemSample& s) { writeFields(j, s); }
void from_json(const json& j, SystemSample& s) { readFields(j, s); }

}  // namespace tolvar
