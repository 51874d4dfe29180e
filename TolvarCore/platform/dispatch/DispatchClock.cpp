/*
 * Supplies the default clock, one instance made on first use and shared by all callers, giving
 * steady time as seconds in a double.
 */
#include "platform/dispatch/DispatchClock.hpp"

#include <chrono>

namespace tolvar {

namespace {

class SteadyClock final : public DispatchClock {
public:
    // Only differences between readings mean anything; the starting point is unspecified.
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<DispatchClock> DispatchClock::steady() {
    static const std::shared_ptr<DispatchClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace tolvar
