#pragma once
#include <atomic>
#include <memory>

namespace tolvar {

// The monotonic time (seconds) that timers and delayed tasks are measured against. Queues use
// the steady clock unless a test hands a manual queue its own clock.
class DispatchClock {
public:
    virtual ~DispatchClock() = default;
    virtual double now() const = 0;
    // True when the time moves on its own, so a loop may sleep until the next deadline.
    virtual bool isReal() const { return true; }

    static std::shared_ptr<DispatchClock> steady();
};

// A clock that only moves when told to; for manual queues in tests.
class ManualClock final : public DispatchClock {
public:
    explicit ManualClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_.load(); }
    bool isReal() const override { return false; }
    void advance(double seconds) { now_.fetch_add(seconds); }
    void set(double seconds) { now_.store(seconds); }

private:
    std::atomic<double> now_;
};

}  // namespace tolvar
