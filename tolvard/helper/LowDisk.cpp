#include "helper/Helper.hpp"

#include "disk/CacheSweep.hpp"
#include "foundation/SharedHelpers.hpp"
#include "platform/UserHome.hpp"
#include "relief/CacheClearing.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Clearing rebuildable caches and the container engine's rebuildable data when the disk is low

void Helper::lowDiskStep(const SystemSample& reading) {
    if (!reading.diskKnown() || isPaused()) return;
    Date t = now();
    double free = reading.realFreeGB();
    if (shouldClearCaches(free, status_.lastClean, t, config_, status_.lastCleanFreedGB, caches_.lastFreeGB)) {
        caches_.lastFreeGB = free;
        clearCaches(gbWords(free) + " really free");
    }
    if (status_.docker && shouldClearDocker(free, containers_.lastClear, t, config_, containers_.lastFreedGB,
                                            containers_.lastFreeGB)) {
        containers_.lastClear = t;
        containers_.lastFreeGB = free;
        clearDocker(gbWords(free) + " really free");
    }
}

void Helper::clearCaches(const std::string& why) {
    if (caches_.cleaning) return;
    caches_.cleaning = true;
    std::set<std::string> running;
    for (const auto& row : scanner_.lastPass()) running.insert(scanner_.shortName(row.pid));
    auto sweep = CacheSweep::plan(config_.care.cleanCaches, running, why);
    status_.lastClean = now();
    double settle = caches_.settleSeconds;
    inBackground(false, [this, sweep, settle]() -> std::function<void()> {
        auto result = sweep.run(userHome(), settle);
        return [this, result] {
            caches_.cleaning = false;
            sampler_.forgetDisk();
            status_.lastCleanFreedGB = result.freedGB();
            logEvent(Event::Level::info, CacheSweep::text(result));
        };
    });
}

void Helper::onClean(const Command&) { clearCaches("asked from the app"); }

}  // namespace tolvar
