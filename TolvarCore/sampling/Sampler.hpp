#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Date.hpp"
#include "sampling/SystemSample.hpp"
#include "sampling/SystemSource.hpp"

namespace tolvar {

// Takes one system-wide reading per call. Owned by the helper, used on one queue only.
class Sampler {
public:
    // The last volume figures, reused for 300 s.
    struct Important {
        Date at;
        double free = 0;   // GB free for important use
        double raw = 0;    // GB really free at that moment
        double total = 0;  // GB capacity
    };

    // Waits the given seconds: the first reading's gap between its two looks at the processor ticks.
    using Pause = std::function<void(double seconds)>;
    // How long the first reading looks at the processor: CPU use is the ticks between two looks.
    static constexpr double firstGapSeconds = 0.25;

    // Live sources, the wall clock and a real wait.
    Sampler();
    // A missing pause does not wait: the first reading then compares two looks taken one after
    // the other (tests move their fake ticks on in the pause they give).
    Sampler(std::shared_ptr<SystemSource> source, std::function<Date()> clock, Pause pause = {});

    // One reading; never fails: a refused figure keeps its default.
    SystemSample sample();
    // Drops the cached volume figures so the next reading asks the volume again.
    void forgetDisk();

    // The source it reads; single figures between readings are read through it too (after its
    // beginReading()), so the helper keeps one source for everything.
    SystemSource& source() { return *source_; }

    const std::optional<CpuTicks>& lastTicks() const { return lastTicks_; }
    const std::optional<Important>& important() const { return important_; }

private:
    std::shared_ptr<SystemSource> source_;
    std::function<Date()> clock_;
    Pause pause_;
    std::optional<CpuTicks> lastTicks_;
    std::optional<Important> important_;
};

// Process-wide clock factors, computed once: nanoseconds per unit of the monotonic machine
// clock, and per unit of the per-process CPU-time counters (kernel clock ticks).
double machineTimeFactor();
double cpuTimeFactor();

}  // namespace tolvar
