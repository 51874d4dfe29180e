#pragma once
#include "platform/dispatch/DispatchSource.hpp"

namespace tolvar {

// A timer on a serial queue. schedule() sets (or replaces) when it fires: first startDelaySeconds
// from now (0: at once), then every intervalSeconds (<= 0: only once), at most leewaySeconds late
// (the loop uses the leeway to serve several timers with one wake-up). Fires missed while the
// queue was busy or the source suspended collapse into one, and the timer keeps its grid.
class TimerSource : public DispatchSource {
public:
    explicit TimerSource(SerialQueue& queue);
    ~TimerSource() override;

    void setHandler(DispatchTask handler);
    void schedule(double startDelaySeconds, double intervalSeconds, double leewaySeconds = 0);

private:
    struct Handler;
    std::shared_ptr<Handler> handler_;
};

}  // namespace tolvar
