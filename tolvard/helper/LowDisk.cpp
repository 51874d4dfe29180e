/*
 * Frees disk space by clearing caches and the container engine's data when the reading shows too
 * little really free. Each clearing is judged on its own, from the free space, the time of the
 * last one and what it brought. Cache sweeps run in the background, and a user's request shares
 * their path and state.
 */
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include "disk/CacheSweep.hpp"
#include "foundation/SharedHelpers.hpp"
#include "platform/UserHome.hpp"
#include "relief/CacheClearing.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Clearing rebuildable caches and the container engine's rebuildable data when the disk is low

void Helper::lowDiskStep() { step<LowDiskStep>().run(*this); }

void Helper::LowDiskStep::run(Helper& h) {
    const SystemSample& reading = h.round_.reading;
    // Without a known disk figure there is nothing to judge, and a pause holds back both
    // clearings.
    if (!reading.diskKnown() || h.isPaused()) return;
    Date t = h.now();
    double free = reading.realFreeGB();
    if (shouldClearCaches(free, h.status_.lastClean, t, h.config_, h.status_.lastCleanFreedGB, caches.lastFreeGB)) {
        caches.lastFreeGB = free;
        h.clearCaches(gbWords(free) + " really free");
    }
    auto& engine = h.containerWatch();
    if (h.status_.docker &&
        shouldClearDocker(free, engine.lastClear, t, h.config_, engine.lastFreedGB, engine.lastFreeGB)) {
        // Time and free space are stored before the clearing starts, so the next decision compares
        // against this attempt.
        engine.lastClear = t;
        engine.lastFreeGB = free;
        h.clearDocker(gbWords(free) + " really free");
    }
}

CacheClearState& Helper::cacheClearing() { return step<LowDiskStep>().caches; }

void Helper::clearCaches(const std::string& why) {
    // The step and the user's command can both get here, so a second call during a sweep does
    // nothing.
    if (cacheClearing().cleaning) return;
    cacheClearing().cleaning = true;
    std::set<std::string> running;
    for (const auto& row : scanner_.lastPass()) running.insert(scanner_.shortName(row.pid));
    auto sweep = CacheSweep::plan(config_.care.cleanCaches, running, why);
    status_.lastClean = now();
    double settle = cacheClearing().settleSeconds;
    // The sweep works on copies of the plan and the settle time; the helper's own members are
    // changed only in the function it returns.
    inBackground(false, [this, sweep, settle]() -> std::function<void()> {
        auto result = sweep.run(userHome(), settle);
        return [this, result] {
            cacheClearing().cleaning = false;
            // The remembered disk figures date from before the sweep.
            sampler_.forgetDisk();
            status_.lastCleanFreedGB = result.freedGB();
            logEvent(Event::Level::info, CacheSweep::text(result));
        };
    });
}

void Helper::onClean(const Command&) { clearCaches("asked from " + asker_); }

}  // namespace tolvar
