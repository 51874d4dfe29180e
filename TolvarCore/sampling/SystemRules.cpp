/*
 * Turns raw kernel counters, temperatures and pressure averages into the states a reading carries.
 * The functions keep nothing between calls, so each result follows from the arguments alone.
 */
#include "sampling/SystemRules.hpp"

#include <algorithm>
#include <limits>

namespace tolvar {

CpuTicks cpuTicksFrom(const procfs::CpuLine& c) {
    // Waiting for I/O counts as idle time: it raises the total but not busy.
    std::uint64_t busy = c.user + c.nice + c.system + c.irq + c.softirq + c.steal;
    return CpuTicks{busy, busy + c.idle + c.iowait};
}

Thermal thermalFromZones(const std::vector<procfs::ThermalZone>& zones) {
    Thermal worst = Thermal::nominal;
    for (const auto& zone : zones) {
        Thermal state = Thermal::nominal;
        // Infinity stands for a zone without a passive trip: no finite temperature reaches it, nor
        // infinity minus 10, so such a zone is either critical or nominal.
        double passive = std::numeric_limits<double>::infinity();
        bool overLimit = false;
        for (const auto& trip : zone.trips) {
            if ((trip.type == "critical" || trip.type == "hot") && zone.celsius >= trip.celsius) overLimit = true;
            if (trip.type == "passive") passive = std::min(passive, trip.celsius);
        }
        // Tested from worst to mildest. With a lowest passive trip of 85 °C and no limit reached,
        // 85 is serious, 75 is fair and 74 is nominal.
        if (overLimit)
            state = Thermal::critical;
        else if (zone.celsius >= passive)
            state = Thermal::serious;
        else if (zone.celsius >= passive - 10)
            state = Thermal::fair;
        // Relies on Thermal being declared from cool to hot.
        worst = std::max(worst, state);
    }
    return worst;
}

std::optional<MemoryPressure> pressureLevel(const std::optional<procfs::Pressure>& psi,
                                            std::optional<std::uint64_t> available,
                                            std::optional<std::uint64_t> total) {
    bool haveShare = available && total && *total > 0;
    if (!psi && !haveShare) return std::nullopt;
    // A missing share counts as 1.0, which meets neither limit, so psi decides alone. With 1 GB
    // available of 16 the share is 0.0625, a warning unless psi says critical.
    double share = haveShare ? static_cast<double>(*available) / static_cast<double>(*total) : 1.0;
    if ((psi && psi->fullAvg10 >= 10) || share < 0.05) return MemoryPressure::critical;
    if ((psi && psi->someAvg10 >= 10) || share < 0.10) return MemoryPressure::warning;
    return MemoryPressure::normal;
}

}  // namespace tolvar
