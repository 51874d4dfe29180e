/*
 * Chooses how soon the next reading comes. Strain is tested first, then whether a countdown or the
 * open dashboard needs fresh figures, and only a calm machine gets the configured interval.
 */
#include "relief/ReadingInterval.hpp"

#include <algorithm>

#include "foundation/Config.hpp"

namespace tolvar {

bool underStrain(const StrainFigures& reading, double swapGrowthGB, const Config& config) {
    const SystemSample& s = reading.system;
    if (reading.freezeRisk != FreezeRisk::none) return true;
    if (s.memoryPressure != MemoryPressure::normal) return true;
    if (s.thermal >= Thermal::serious) return true;
    if (s.cpuPercent >= config.calm.cpuPercent) return true;
    // Half the configured growth already counts: with a limit of 4 GB, 2 GB is enough to quicken
    // the readings.
    if (swapGrowthGB >= config.freeze.swapGrowthGB / 2) return true;
    if (reading.hungApps || reading.slowedOrCalmed) return true;
    // When present, this figure alone decides, even at 0. The plain free figure counts only above
    // 0, so a 0 there is not taken for a full disk.
    if (s.diskRealFreeGB) return *s.diskRealFreeGB < config.alerts.diskFloorGB;
    return s.diskFreeGB > 0 && s.diskFreeGB < config.alerts.diskFloorGB;
}

double readingInterval(const StrainFigures& reading, double swapGrowthGB, bool countdownRunning, bool dashboardOpen,
                       const Config& config) {
    if (underStrain(reading, swapGrowthGB, config)) return busyReadingSeconds;
    if (countdownRunning || dashboardOpen) return busyReadingSeconds;
    return settingWithin(config.freeze.calmSeconds, busyReadingSeconds, calmestReadingSeconds);
}

}  // namespace tolvar
