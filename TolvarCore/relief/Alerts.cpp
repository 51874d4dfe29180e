/*
 * Turns one system reading into the warnings a user sees and decides which of them go out now.
 * alerts() judges heat, memory, swap, disk and CPU against the configured limits and words each
 * finding; appendDiskDetail() can extend the disk text before passReadingAlerts() drops or spaces
 * the list through the caller's AlertGate. That gate holds the only state kept between readings,
 * so it has to outlive them and be run for a reading that raised nothing too, or old keys would
 * stay remembered. guardsToApply() stands apart and pairs programs with their memory limits.
 */
#include "relief/Alerts.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "relief/AlertGate.hpp"
#include "relief/NameRules.hpp"
#include "sampling/SystemSample.hpp"

namespace tolvar {

namespace {

// However long the setting asks for, a CPU that has been high for a day is told.
constexpr double longestCpuMinutes = 1440;

// Percent of swap in use: 6 of 8 GB gives 75. A machine without swap counts as 0, which also
// avoids a division by zero.
double swapShare(const SystemSample& s) { return s.swapTotalGB > 0 ? s.swapUsedGB / s.swapTotalGB * 100 : 0; }

// The free space the disk rules judge by; absent when there is no disk reading at all.
std::optional<double> judgedFreeGB(const SystemSample& s) {
    // A real-free reading wins even at 0, since a full disk is a finding; a plain diskFreeGB of 0
    // is taken as no reading, so no disk alert comes of it.
    if (s.diskRealFreeGB) return *s.diskRealFreeGB;
    if (s.diskFreeGB > 0) return s.diskFreeGB;
    return std::nullopt;
}

std::string memoryList(const std::vector<Program>& top) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < top.size() && i < 3; ++i)
        parts.push_back(top[i].name + " " + format("%.1f", top[i].gb) + " GB");
    return joined(parts, ", ");
}

std::string cpuList(const std::vector<Program>& top) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < top.size() && i < 3; ++i) {
        double c = top[i].cpuPercent;
        // Casting infinity or NaN to an integer is undefined, so such a reading shows as 0; 99.9
        // is cut to 99, not rounded.
        long long whole = std::isfinite(c) ? static_cast<long long>(std::trunc(c)) : 0;
        parts.push_back(top[i].name + " " + std::to_string(whole) + "%");
    }
    return joined(parts, ", ");
}

}  // namespace

bool memoryIsTight(const SystemSample& sample, const Config::Alerts& alerts) {
    if (sample.memoryPressure != MemoryPressure::normal) return true;
    return swapShare(sample) >= alerts.swapPercent;
}

std::vector<std::pair<Program, Config::MemoryGuard>> guardsToApply(const std::vector<Program>& programs,
                                                                   const std::vector<Config::MemoryGuard>& guards,
                                                                   bool tight) {
    std::vector<std::pair<Program, Config::MemoryGuard>> result;
    for (const Program& p : programs) {
        for (const auto& g : guards) {
            // A guard that fits the name but isn't exceeded doesn't end the search: at 5 GB held,
            // one over 8 is passed by and a later one over 4 is taken. Holding exactly overGB is
            // still allowed.
            if (nameContains(p.name, g.name) && p.gb > g.overGB && (!g.onlyWhenTight || tight)) {
                result.emplace_back(p, g);
                break;
            }
        }
    }
    return result;
}

std::vector<Alert> alerts(const SystemSample& sample, double swapGrowthGB, double cpuHighFor,
                          const std::vector<Program>& topMemory, const std::vector<Program>& topCPU,
                          const Config::Alerts& config) {
    std::vector<Alert> out;
    std::string memory = memoryList(topMemory);
    std::string cpu = cpuList(topCPU);
    // " Biggest: …." only with a name in it: an empty list is left out, never shown as "Biggest: .".
    const std::string biggest = memory.empty() ? "" : " Biggest: " + memory + ".";

    if (sample.thermal >= Thermal::serious) {
        out.push_back({"heat", std::string("The computer is running ") +
                                   (sample.thermal == Thermal::critical ? "very hot" : "hot") +
                                   " and slowing itself down. Busiest: " + (cpu.empty() ? "none found" : cpu) + "."});
    }

    if (sample.memoryPressure != MemoryPressure::normal) {
        out.push_back(
            {"memory", std::string("Memory is ") +
                           (sample.memoryPressure == MemoryPressure::critical ? "critically low" : "running low") +
                           "." + biggest + (memory.empty() ? " Quitting a big program" : " Quitting one") +
                           " frees memory and stops swap growing."});
    }

    double share = swapShare(sample);
    // A well-filled swap alone isn't told: under normal pressure it must also have grown by a
    // quarter of the growth setting, so 1 GB when that is 4. The growth alert is the else branch,
    // which keeps one reading from raising both swap keys.
    if (share >= config.swapPercent &&
        (sample.memoryPressure != MemoryPressure::normal || swapGrowthGB >= 0.25 * config.swapGrowthGB)) {
        out.push_back({"swap", format("Swap is %.0f of %.0f GB.", sample.swapUsedGB, sample.swapTotalGB) + biggest +
                                   " Swap only shrinks when programs let go of memory."});
    } else if (swapGrowthGB >= config.swapGrowthGB) {
        out.push_back({"swap-growth", format("Swap grew %.1f GB in 10 minutes.", swapGrowthGB) + biggest});
    }

    if (auto free = judgedFreeGB(sample)) {
        // The limits are tried in the order floor, critical, warn and the first hit wins, so a
        // reading yields at most one disk alert.
        if (*free < config.diskFloorGB) {
            std::string text =
                "Only " + diskFreeWords(sample, false) +
                ". Databases, Docker, builds and swap fail when it runs out, and the computer may freeze.";
            // Only a separate real-free reading can make this gap: 30 GB reported and 4 real leave
            // 26 that purging would have to bring.
            if (sample.diskFreeGB - *free >= 1) text += " The system doesn't purge fast enough to count on.";
            out.push_back({"disk-floor", text});
        } else if (*free < config.diskFreeCriticalGB) {
            out.push_back({"disk", "Only " + diskFreeWords(sample, false) +
                                       ". The system needs room for swap; the computer may freeze."});
        } else if (*free < config.diskFreeWarnGB) {
            out.push_back({"disk", diskFreeWords(sample, true) + "."});
        }
    }

    // cpuHighFor is in seconds, the setting in minutes: 10 asks for 600.
    if (cpuHighFor >= settingWithin(config.cpuMinutes, 0, longestCpuMinutes) * 60) {
        // With no program of the person's busy there is no one to name.
        std::string text = format("CPU at %.0f%% for %.0f minutes.", sample.cpuPercent, cpuHighFor / 60);
        if (!cpu.empty()) text += " Busiest: " + cpu + ".";
        out.push_back({"cpu", text});
    }
    return out;
}

std::string diskFreeWords(const SystemSample& sample, bool /*capital*/) {
    double real = sample.diskRealFreeGB.value_or(sample.diskFreeGB);
    // Reported 50 GB with 12 real gives 38 purgeable; a real figure above the reported one gives 0
    // rather than a negative amount.
    double purgeable = std::max(0.0, sample.diskFreeGB - real);
    if (purgeable >= 1)
        return gbWords(real) + " really free on disk; about " + gbWords(purgeable) +
               " more once the system purges what it's holding (update snapshots, caches)";
    return gbWords(real) + " free on disk";
}

std::string diskSuggestion(double freeGB, std::optional<double> dockerReclaimableGB, const Config& config) {
    // The negated comparison also turns away NaN, which a plain >= would let through.
    if (freeGB < 0 || !(freeGB < config.alerts.diskFreeWarnGB)) return "";
    // What can be cleared, and the setting that has Tolvar clear it on its own, each with its value.
    std::string things, settings;
    // Below this value the automatic clearing is already due, so offering it would be needless.
    if (freeGB >= config.care.cleanCachesBelowGB) {
        things = "rebuildable caches, like build caches and package downloads";
        settings = "care.cleanCachesBelowGB set to the free GB below which it clears caches";
    }
    if (!config.docker.clearWhenDiskLow && dockerReclaimableGB && *dockerReclaimableGB >= 0.5) {
        things += (things.empty() ? "" : " and ") +
                  format("Docker's build cache and untagged images, %.1f GB", *dockerReclaimableGB);
        settings += std::string(settings.empty() ? "" : ", and ") + "docker.clearWhenDiskLow set to true";
    }
    if (things.empty()) return "";
    return " Tolvar can clear " + things +
           "; they rebuild when needed. To have it do this on its own: config.json: " + settings + ".";
}

void appendDiskDetail(std::vector<Alert>& alerts, std::string_view detail) {
    auto first = std::find_if(alerts.begin(), alerts.end(),
                              [](const Alert& a) { return a.key == "disk" || a.key == "disk-floor"; });
    if (first != alerts.end()) first->text += detail;
}

std::vector<GatedAlert> passReadingAlerts(AlertGate& gate, const std::vector<Alert>& raised, const SystemSample& sample,
                                          FreezeRisk risk, const Config& config, Date now) {
    bool freezeSpeaks = config.freeze.enabled && risk != FreezeRisk::none;
    double every = settingWithin(config.alerts.everyMinutes, 0, longestAlertSpacingMinutes);
    std::vector<GatedAlert> sent;
    std::vector<std::string> seen;
    for (const Alert& a : raised) {
        // Dropped for the freeze warning counts as not raised: re-armed below.
        if (freezeSpeaks && (a.key == "memory" || a.key == "swap-growth")) continue;
        // Noted even when the gate then refuses it: otherwise the loop below would forget the key
        // and the next reading would send it again, whatever the spacing.
        seen.push_back(a.key);
        bool floor = a.key == "disk-floor";
        if (gate.shouldSend(a.key, true, floor ? 10 : every, now)) sent.push_back({a, floor});
    }
    auto free = judgedFreeGB(sample);
    for (std::string_view key : readingAlertKeys) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        // With a floor of 10 GB the key is kept at 11 and forgotten from 12 on; without a disk
        // reading it is forgotten too.
        if (key == "disk-floor" && free && *free < config.alerts.diskFloorGB + 2) continue;
        gate.shouldSend(std::string(key), false, 0, now);
    }
    return sent;
}

}  // namespace tolvar
