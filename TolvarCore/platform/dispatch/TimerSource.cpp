/*
 * Registers one timer entry with the queue's loop on construction, and schedule() only moves its
 * deadline. When it fires, the entry looks up the current handler, so setHandler works before or
 * after scheduling.
 */
#include "platform/dispatch/TimerSource.hpp"

#include <mutex>

#include "platform/dispatch/EventLoop.hpp"

namespace tolvar {

struct TimerSource::Handler {
    std::mutex mutex;
    DispatchTask task;
};

TimerSource::TimerSource(SerialQueue& queue) : DispatchSource(queue), handler_(std::make_shared<Handler>()) {
    std::weak_ptr<Handler> weak = handler_;
    attachTimer([weak] {
        auto h = weak.lock();
        if (!h) return;
        DispatchTask task;
        {
            std::lock_guard lock(h->mutex);
            // Copied, not moved, because a repeating timer needs it again.
            task = h->task;
        }
        if (task) task();
    });
}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::setHandler(DispatchTask handler) {
    std::lock_guard lock(handler_->mutex);
    handler_->task = std::move(handler);
}

void TimerSource::schedule(double startDelaySeconds, double intervalSeconds, double leewaySeconds) {
    if (isCancelled()) return;
    auto l = loop();
    if (!l) return;
    // A negative delay counts as 0: at clock 100, -3 gives deadline 100 and 5 gives 105.
    double start = startDelaySeconds > 0 ? startDelaySeconds : 0;
    l->setTimer(registration(), l->now() + start, intervalSeconds, leewaySeconds);
}

}  // namespace tolvar
