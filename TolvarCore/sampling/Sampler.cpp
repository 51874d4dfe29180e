/*
 * Builds one system-wide reading from a SystemSource, with the clock and the wait passed in from
 * outside. Two things survive between calls: the last processor ticks, which the next reading
 * subtracts from, and the last volume figures, which spare the costly volume request for a while.
 */
#include "sampling/Sampler.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/ProcFS.hpp"
#include "sampling/LiveSystemSource.hpp"

namespace tolvar {
namespace {
constexpr double gib = 1024.0 * 1024.0 * 1024.0;
constexpr double volumeCacheSeconds = 300;
}  // namespace

double machineTimeFactor() {
    // The machine clock is CLOCK_MONOTONIC in nanoseconds.
    static const double factor = 1.0;
    return factor;
}

double cpuTimeFactor() {
    // At 100 ticks a second, one tick is 1e9 / 100 = 10,000,000 ns.
    static const double factor = 1e9 / static_cast<double>(procfs::clockTicksPerSecond());
    return factor;
}

Sampler::Sampler()
    : Sampler(std::make_shared<LiveSystemSource>(), [] { return Date::now(); },
              [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }) {}

Sampler::Sampler(std::shared_ptr<SystemSource> source, std::function<Date()> clock, Pause pause)
    : source_(std::move(source)), clock_(std::move(clock)), pause_(std::move(pause)) {}

void Sampler::forgetDisk() { important_.reset(); }

SystemSample Sampler::sample() {
    SystemSample s;
    source_->beginReading();

    auto ticks = source_->cpuTicks();
    if (ticks && !lastTicks_) {
        // Nothing to compare the first look with: without a second one a moment later, the first
        // reading would say 0 % however busy the processors are.
        lastTicks_ = *ticks;
        if (pause_) pause_(firstGapSeconds);
        // If this second look is refused, the first one stays in lastTicks_ and the next reading
        // compares with that.
        ticks = source_->cpuTicks();
    }
    if (ticks) {
        // The counters are unsigned, so a step backwards would wrap to a huge difference, and an
        // unchanged total would divide by zero. In both cases cpuPercent stays 0 and the new ticks
        // still become the base. With 50 busy ticks among 200 new ones the result is 25 %.
        if (lastTicks_ && ticks->total > lastTicks_->total && ticks->busy >= lastTicks_->busy)
            s.cpuPercent = static_cast<double>(ticks->busy - lastTicks_->busy) /
                           static_cast<double>(ticks->total - lastTicks_->total) * 100;
        lastTicks_ = *ticks;
    }

    s.cores = source_->activeProcessors();
    s.thermal = source_->thermal();
    if (auto load = source_->load1()) s.load1 = *load;

    if (auto total = source_->physicalMemoryBytes()) s.memoryTotalGB = *total / gib;
    if (auto vm = source_->vmFigures()) {
        s.memoryUsedGB = vm->usedBytes / gib;
        s.compressedGB = vm->compressedBytes / gib;
    }
    if (auto pressure = source_->memoryPressure()) s.memoryPressure = *pressure;

    if (auto swap = source_->swap()) {
        s.swapUsedGB = swap->usedBytes / gib;
        s.swapTotalGB = swap->totalBytes / gib;
    }

    Date now = clock_();
    auto realBytes = source_->realFreeBytes();
    double real = 0;
    if (realBytes) {
        real = *realBytes / gib;
        s.diskRealFreeGB = real;
    }
    // This path does not renew the remembered time, so the age counts from the last full volume
    // request. With 80 GB remembered as free, 50 GB really free then and 47 GB now, the estimate
    // is 80 + (47 - 50) = 77 GB.
    if (realBytes && important_ && now - important_->at < volumeCacheSeconds) {
        // The cheap figure carries the change in free space onto the remembered one.
        s.diskFreeGB = std::max(real, important_->free + (real - important_->raw));
        s.diskTotalGB = important_->total;
        return s;
    }
    VolumeCapacity volume = source_->volumeCapacity();
    double importantGB = volume.importantBytes ? *volume.importantBytes / gib : 0;
    s.diskFreeGB = std::max(real, importantGB);
    s.diskTotalGB = volume.totalBytes ? *volume.totalBytes / gib : 0;
    // Without a real figure there is no base for later differences, so nothing new is remembered.
    if (realBytes) important_ = Important{now, s.diskFreeGB, real, s.diskTotalGB};
    return s;
}

}  // namespace tolvar
