/*
 * Rates how close one reading is to a freeze from memory pressure, swap use and swap growth, and
 * gives that rating its words and its JSON number. The rating tests the worst cases first and the
 * first match wins. The cause is worked out again from the same inputs, so it needs the same
 * reading, growth and settings as the rating it explains.
 */
#include "relief/FreezeRisk.hpp"

#include "foundation/Config.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "sampling/SystemSample.hpp"

namespace tolvar {

std::string_view label(FreezeRisk risk) {
    switch (risk) {
        case FreezeRisk::none: return "Fine";
        case FreezeRisk::early: return "Memory filling up";
        case FreezeRisk::high: return "Close to freezing";
    }
    return "Fine";
}

std::optional<FreezeRisk> freezeRiskFromValue(long long value) {
    switch (value) {
        case 0: return FreezeRisk::none;
        case 1: return FreezeRisk::early;
        case 2: return FreezeRisk::high;
        default: return std::nullopt;
    }
}

void to_json(json& j, const FreezeRisk& risk) { j = static_cast<int>(risk); }

void from_json(const json& j, FreezeRisk& risk) {
    long long value = 0;
    readValue(j, value);
    auto r = freezeRiskFromValue(value);
    // Thrown before the assignment, so a rejected number leaves `risk` as it was.
    if (!r) throw JsonError("not a freeze risk: " + j.dump());
    risk = *r;
}

FreezeRisk freezeRisk(const SystemSample& sample, double swapGrowthGB, const Config& config) {
    double t = config.freeze.swapGrowthGB;
    // A machine without swap in use may report a total of 0; the share then stays 0 and nothing is
    // divided by it.
    double share = sample.swapTotalGB > 0 ? sample.swapUsedGB / sample.swapTotalGB * 100 : 0;
    if (sample.memoryPressure == MemoryPressure::critical) return FreezeRisk::high;
    if (sample.memoryPressure == MemoryPressure::warning && swapGrowthGB >= t) return FreezeRisk::high;
    if (share >= 90 && swapGrowthGB >= t) return FreezeRisk::high;
    // With t at 2 GB, swapPercent at 70 and normal pressure, growth of 1 GB is early risk when
    // swap is 75 percent full, but no risk at 50 percent.
    if (sample.memoryPressure == MemoryPressure::warning || swapGrowthGB >= t ||
        (share >= config.alerts.swapPercent && swapGrowthGB >= 0.5 * t))
        return FreezeRisk::early;
    return FreezeRisk::none;
}

std::string freezeCause(const SystemSample& sample, double swapGrowthGB, const Config& config) {
    if (sample.memoryPressure != MemoryPressure::normal)
        return std::string("memory pressure is ") +
               (sample.memoryPressure == MemoryPressure::critical ? "critical" : "warning");
    if (swapGrowthGB >= config.freeze.swapGrowthGB) return format("swap grew %.1f GB in 2 minutes", swapGrowthGB);
    // Once a risk was found, normal pressure and growth below the threshold leave only the case of
    // nearly full swap, which this wording describes.
    return format("swap is %.1f of %.1f GB and still growing (%.1f GB in 2 minutes)", sample.swapUsedGB,
                  sample.swapTotalGB, swapGrowthGB);
}

}  // namespace tolvar
