#include "relief/ReadingInterval.hpp"

#include <algorithm>

#include "foundation/Config.hpp"
#include "status/Status.hpp"

namespace tolvar {

bool underStrain(const Status& status, double swapGrowthGB, const Config& config) {
    const SystemSample& s = status.system;
    if (status.freezeRisk != FreezeRisk::none) return true;
    if (s.memoryPressure != MemoryPressure::normal) return true;
    if (s.thermal >= Thermal::serious) return true;
    if (s.cpuPercent >= config.calm.cpuPercent) return true;
    if (swapGrowthGB >= config.freeze.swapGrowthGB / 2) return true;
    if (!status.hung.empty() || !status.slowedNow.empty() || !status.calmed.empty()) return true;
    if (s.diskRealFreeGB) return *s.diskRealFreeGB < config.alerts.diskFloorGB;
    return s.diskFreeGB > 0 && s.diskFreeGB < config.alerts.diskFloorGB;
}

double readingInterval(const Status& status, double swapGrowthGB, bool dashboardOpen, const Config& config) {
    if (underStrain(status, swapGrowthGB, config)) return busyReadingSeconds;
    if (std::any_of(status.leftovers.begin(), status.leftovers.end(),
                    [](const Leftover& l) { return l.stopsInSeconds.has_value(); }))
        return busyReadingSeconds;
    if (dashboardOpen) return busyReadingSeconds;
    return settingWithin(config.freeze.calmSeconds, busyReadingSeconds, calmestReadingSeconds);
}

}  // namespace tolvar
