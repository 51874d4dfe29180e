/*
 * Decides when low disk space justifies clearing caches or Docker's build cache, and finds the
 * running program that uses a given cache folder. Both decisions choose their own threshold and
 * then go through one shared timing rule. Nothing is remembered between calls, so the caller
 * supplies the time and result of the last clean. The in-use check stands apart and works only
 * from a path and a set of program names.
 */
#include "relief/CacheClearing.hpp"

#include "foundation/Config.hpp"

namespace tolvar {

namespace {

// Steps shared by caches and Docker once the threshold is known.
bool clearRule(double freeGB, double belowGB, std::optional<Date> last, Date now, const Config& config,
               std::optional<double> lastFreedGB, std::optional<double> freeAtLastGB) {
    // The negated range also refuses a NaN reading, and a threshold of 0 or less can never be met.
    if (!(freeGB >= 0 && freeGB < belowGB)) return false;
    if (!last) return true;
    double elapsed = now - *last;
    // Must come before the waits below, or a clean that freed 0.1 GB could be repeated after only
    // 5 or 15 minutes.
    if (lastFreedGB && *lastFreedGB < clearedNothingGB && elapsed < 7200) {
        // A clean that freed nothing is not repeated for two hours, unless the disk kept filling.
        bool fellSince = freeAtLastGB && *freeAtLastGB - freeGB >= 2;
        if (!fellSince) return false;
    }
    // The wait shrinks as space runs out. With diskFreeCriticalGB at 10 and 8 GB free, a clean 20
    // minutes ago (1200 seconds) allows another, while at 12 GB free it takes six hours.
    if (elapsed >= 21600) return true;
    if (freeGB < config.alerts.diskFreeCriticalGB && elapsed >= 900) return true;
    if (freeGB < config.alerts.diskFloorGB && elapsed >= 300) return true;
    return false;
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>& cacheUsers() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"DerivedData", {"Xcode", "xcodebuild", "swift-build", "XCBBuildService"}},
        {"CoreSimulator", {"Simulator", "simctl", "launchd_sim"}},
        {"Homebrew", {"brew"}},
        {"pip", {"pip", "pip3", "uv"}},
        {".npm", {"npm", "npx"}},
        {"org.swift.swiftpm", {"swift-build", "swift-package", "xcodebuild", "XCBBuildService", "Xcode"}},
        {"Caches/ReactNative", {"xcodebuild", "XCBBuildService"}},
        {".cache/ReactNative", {"xcodebuild", "XCBBuildService"}},
        {"node-gyp", {"node-gyp"}},
        {"go-build", {"go"}},
        {"pnpm/store", {"pnpm"}},
        {".cargo/registry", {"cargo"}},
        {".m2/repository", {"mvn", "java"}},
        {".gradle/caches", {"gradle", "java"}},
    };
    return table;
}

std::optional<std::string> cacheInUse(std::string_view path, const std::set<std::string>& running) {
    for (const auto& [key, users] : cacheUsers()) {
        if (path.find(key) == std::string_view::npos) continue;
        // A matching key without a running user does not end the search, since a later key may
        // also occur in the path.
        for (const auto& user : users)
            if (running.contains(user)) return user;
    }
    return std::nullopt;
}

bool shouldClearCaches(double freeGB, std::optional<Date> lastClean, Date now, const Config& config,
                       std::optional<double> lastFreedGB, std::optional<double> freeAtLastGB) {
    return clearRule(freeGB, config.care.cleanCachesBelowGB, lastClean, now, config, lastFreedGB, freeAtLastGB);
}

bool shouldClearDocker(double freeGB, std::optional<Date> lastClear, Date now, const Config& config,
                       std::optional<double> lastFreedGB, std::optional<double> freeAtLastGB) {
    if (!config.docker.clearWhenDiskLow) return false;
    double below = config.care.cleanCachesBelowGB > 0 ? config.care.cleanCachesBelowGB : 20;
    return clearRule(freeGB, below, lastClear, now, config, lastFreedGB, freeAtLastGB);
}

}  // namespace tolvar
