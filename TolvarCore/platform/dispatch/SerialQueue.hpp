#pragma once
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/DelayedTask.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace tolvar {

class DispatchClock;
class EventLoop;

// A serial queue: tasks run one at a time, in the order they were queued, on the queue's own
// thread. Sources (timers, signals, fds, process exits) bound to it deliver there too, between
// tasks. Every task runs inside try/catch; what escapes is logged and the queue goes on.
// The thread runs while the queue has work, an armed timer or a resumed source; after a minute
// with none of them it ends, and the next task starts another (a queue used at every calm
// reading keeps its thread; one used at start or once an hour keeps none in between).
//
// Manual mode (tests): no thread is started; whoever calls runOnce/runUntilIdle runs the queue on
// its own thread for that call, with the given clock (a ManualClock lets a test move time on).
class SerialQueue {
public:
    struct Manual {
        std::shared_ptr<DispatchClock> clock;  // empty: the steady clock
    };

    explicit SerialQueue(std::string label);
    SerialQueue(std::string label, Manual manual);
    virtual ~SerialQueue();  // stop() and wait for the thread
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Queues the task. Dropped without a word once the queue was stopped.
    void async(DispatchTask task);

    // Runs f on the queue and waits for it; returns what f returns and rethrows what f throws.
    // Refuses with std::logic_error when called on this queue itself (it would wait for itself
    // forever) or after the queue was stopped. On a manual queue someone else must be pumping.
    template <class F>
    auto sync(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncTask([&f] { f(); });
        } else {
            static_assert(!std::is_reference_v<R>, "sync returns values, not references");
            std::optional<R> result;
            syncTask([&f, &result] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    // Runs the task on the queue once delaySeconds have passed (measured on the queue's clock).
    DelayedTask after(double delaySeconds, DispatchTask task);

    // True while the calling thread is running this queue (one of its tasks or handlers).
    bool isCurrent() const;

    // Takes no more tasks; the tasks already queued still run, then the thread ends. Timers and
    // sources fire no more. Waits for the thread unless called from the queue itself.
    void stop();
    bool isStopped() const;

    // The queue's clock (seconds, monotonic).
    double now() const;

    // Manual mode only (std::logic_error otherwise). One pass, waiting up to maxWaitSeconds for
    // something to do; true when anything ran.
    bool runOnce(double maxWaitSeconds = 0);
    // Passes without waiting until nothing is ready: queued tasks, tasks they queue, due timers,
    // ready fds. Returns how many passes did work.
    std::size_t runUntilIdle();
    bool isManual() const { return manual_; }

    // For sources bound to this queue.
    const std::shared_ptr<EventLoop>& loop() const { return loop_; }

protected:
    void syncTask(const DispatchTask& task);
    void requireManual(const char* what) const;

    std::shared_ptr<EventLoop> loop_;
    bool manual_ = false;
};

}  // namespace tolvar
