/*
 * Turns two successive looks at the process's own CPU counter and the monotonic clock into per
 * cent of one core, and reports the memory footprint beside it. The first successful read has
 * nothing to subtract from, so it gives 0 % and sets the base for the next.
 */
#include "sampling/SelfUsage.hpp"

#include "platform/ProcFS.hpp"
#include "sampling/Sampler.hpp"

namespace tolvar {

SelfUsage::SelfUsage()
    : SelfUsage(Source{[]() -> std::optional<Usage> {
                           pid_t self = procfs::ownPid();
                           auto stat = procfs::readStat(self);
                           auto memory = procfs::readStatusMemory(self);
                           if (!stat || !memory) return std::nullopt;
                           return Usage{stat->utime + stat->stime, memory->rssAnon + memory->vmSwap};
                       },
                       [] { return procfs::monotonicNanos(); }},
                machineTimeFactor(), cpuTimeFactor()) {}

SelfUsage::SelfUsage(Source source, double timebase, double cpuTimebase)
    : timebase_(timebase), cpuTimebase_(cpuTimebase), source_(std::move(source)) {}

SelfUsageReading SelfUsage::read() {
    auto usage = source_.usage ? source_.usage() : std::nullopt;
    // A failed look leaves last_ alone, so the next good one covers the whole time since the last
    // good one.
    if (!usage) return {};
    const std::uint64_t now = source_.machineTime();
    SelfUsageReading r;
    r.memoryMB = static_cast<double>(usage->footprintBytes) / (1024.0 * 1024.0);
    // Guards the unsigned subtractions and the division. With 10,000,000 ns per tick, 5 ticks
    // within 1,000,000,000 ns are 5 %.
    if (last_ && now > last_->at && usage->cpu >= last_->cpu)
        r.cpuPercent = static_cast<double>(usage->cpu - last_->cpu) * cpuTimebase_ /
                       (static_cast<double>(now - last_->at) * timebase_) * 100;
    last_ = Last{usage->cpu, now};
    return r;
}

}  // namespace tolvar
