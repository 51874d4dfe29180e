#pragma once
#include "relief/FreezeRisk.hpp"
#include "sampling/SystemSample.hpp"

namespace tolvar {

struct Config;

// The pace of readings: the shortest interval while the machine is under strain.
inline constexpr double busyReadingSeconds = 10;
// The longest calm interval, whatever freeze.calmSeconds says: the helper never stops reading.
inline constexpr double calmestReadingSeconds = 600;

// The figures of one reading that the strain test looks at (the status record gives them).
struct StrainFigures {
    SystemSample system;
    FreezeRisk freezeRisk = FreezeRisk::none;
    bool hungApps = false;        // any hung app
    bool slowedOrCalmed = false;  // any program slowed or calmed now

    bool operator==(const StrainFigures&) const = default;
};

// Seconds until the next reading: 10 under strain, while a leftover's stop countdown runs or
// while the dashboard is open; otherwise freeze.calmSeconds kept within 10 and 600.
// swapGrowthGB is the two-minute swap trend's growth.
double readingInterval(const StrainFigures& reading, double swapGrowthGB, bool countdownRunning, bool dashboardOpen,
                       const Config& config);

// Whether the machine is under strain: a freeze risk, memory pressure, heat, a busy CPU, fast
// swap growth, hung apps, programs slowed or calmed, or a disk below its floor.
bool underStrain(const StrainFigures& reading, double swapGrowthGB, const Config& config);

}  // namespace tolvar
