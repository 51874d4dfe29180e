#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "relief/FreezeRisk.hpp"
#include "sampling/Program.hpp"

namespace tolvar {

struct SystemSample;
struct AlertGate;

// One warning: the key names its kind (and is the alert gate's key), the text is what the user reads.
struct Alert {
    std::string key;
    std::string text;
    bool operator==(const Alert&) const = default;
};

// The keys the reading's alerts may raise.
inline constexpr std::array<std::string_view, 7> readingAlertKeys{"heat", "memory",     "swap", "swap-growth",
                                                                  "disk", "disk-floor", "cpu"};

// Memory pressure not normal, or swap at or above alerts.swapPercent of the swap total.
bool memoryIsTight(const SystemSample& sample, const Config::Alerts& alerts);

// For each program (in order) the first guard whose name it contains, that it holds more than
// overGB for, and that applies now (not onlyWhenTight, or tight).
std::vector<std::pair<Program, Config::MemoryGuard>> guardsToApply(const std::vector<Program>& programs,
                                                                   const std::vector<Config::MemoryGuard>& guards,
                                                                   bool tight);

// The reading's warnings, at most five, in the order heat, memory, swap, disk, cpu.
// swapGrowthGB is the ten-minute swap trend's growth; cpuHighFor the seconds the CPU has been high.
std::vector<Alert> alerts(const SystemSample& sample, double swapGrowthGB, double cpuHighFor,
                          const std::vector<Program>& topMemory, const std::vector<Program>& topCPU,
                          const Config::Alerts& config);

// The free disk space in words, beginning with the amount (capital does not change it).
std::string diskFreeWords(const SystemSample& sample, bool capital);

// What Tolvar could clear while the disk is low, as a sentence to append (beginning with a
// blank), or empty.
std::string diskSuggestion(double freeGB, std::optional<double> dockerReclaimableGB, const Config& config);

// Appends the detail (cause, what could be cleared, a waiting update) to the first "disk" or
// "disk-floor" alert of the list, and to that one only.
void appendDiskDetail(std::vector<Alert>& alerts, std::string_view detail);

// The longest spacing of a repeated alert: one that still holds after a day is told again.
inline constexpr double longestAlertSpacingMinutes = 1440;

// An alert let through the gate; urgent ones ("disk-floor") go out as urgent alerts.
struct GatedAlert {
    Alert alert;
    bool urgent = false;
    bool operator==(const GatedAlert&) const = default;
};

// Runs one reading's alerts through the gate: drops "memory" and "swap-growth" while the freeze
// guard is on and the risk is not none (the freeze warning speaks for them), spaces "disk-floor"
// 10 minutes and every other key alerts.everyMinutes (kept to a day at most), and clears the
// reading keys not sent through now, dropped ones included: once the freeze warning no longer
// speaks for them they are told at once. "disk-floor" stays remembered while the free space is
// known and below the floor + 2 GB, so a disk hovering at the floor does not alert at every crossing.
std::vector<GatedAlert> passReadingAlerts(AlertGate& gate, const std::vector<Alert>& raised, const SystemSample& sample,
                                          FreezeRisk risk, const Config& config, Date now);

}  // namespace tolvar
