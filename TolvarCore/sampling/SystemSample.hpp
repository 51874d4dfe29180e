#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/EnumText.hpp"

namespace tolvar {

// The machine's thermal state, ordered from cool to hot (the built-in comparisons follow
// this order: nominal < fair < serious < critical).
enum class Thermal { nominal, fair, serious, critical };
TOLVAR_ENUM_DECL(Thermal);

// The kernel's memory-pressure level. Not meant to be ordered.
enum class MemoryPressure { normal, warning, critical };
TOLVAR_ENUM_DECL(MemoryPressure);

// One system-wide reading. Sizes are GB of 2^30 bytes.
struct SystemSample {
    double cpuPercent = 0;  // busy share of the whole machine since the previous reading, 0...100
    double load1 = 0;
    int cores = 0;
    Thermal thermal = Thermal::nominal;
    double memoryTotalGB = 0;
    double memoryUsedGB = 0;
    double compressedGB = 0;
    MemoryPressure memoryPressure = MemoryPressure::normal;
    double swapUsedGB = 0;
    double swapTotalGB = 0;
    double diskFreeGB = 0;                 // free for important use, never below the real free space
    std::optional<double> diskRealFreeGB;  // absent when the file-system call failed
    double diskTotalGB = 0;

    double purgeableGB() const;
    double realFreeGB() const;
    bool diskKnown() const;
    double memoryPercent() const;
    double swapPercent() const;
    double diskUsedPercent() const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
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
        f("diskRealFreeGB", s.diskRealFreeGB);
        f("diskTotalGB", s.diskTotalGB);
    }

    bool operator==(const SystemSample&) const = default;
};

void to_json(nlohmann::json& j, const SystemSample& s);
void from_json(const nlohmann::json& j, SystemSample& s);

}  // namespace tolvar
