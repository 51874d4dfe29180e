/*
 * Settles the race between a queue starting a delayed task and a caller cancelling it. Both try to
 * move one atomic phase away from pending, so just one can win and the phase never changes again.
 */
#include "platform/dispatch/DelayedTask.hpp"

#include <atomic>
#include <mutex>

namespace tolvar {

namespace {
constexpr int pending = 0;
constexpr int started = 1;
constexpr int cancelled = 2;
}  // namespace

struct DelayedTask::State {
    std::atomic<int> phase{pending};
    std::mutex mutex;
    std::function<void()> forget;
};

std::shared_ptr<DelayedTask::State> DelayedTask::newState() { return std::make_shared<State>(); }

bool DelayedTask::begin(State& state) {
    int expected = pending;
    return state.phase.compare_exchange_strong(expected, started);
}

void DelayedTask::onCancel(State& state, std::function<void()> forget) {
    std::lock_guard lock(state.mutex);
    state.forget = std::move(forget);
}

bool DelayedTask::cancel() {
    if (!state_) return false;
    int expected = pending;
    if (!state_->phase.compare_exchange_strong(expected, cancelled)) return false;
    // Moved out under the lock but run after it, since it may call into the queue, which takes a
    // lock of its own. The task is already cancelled by now, so this is only clean-up.
    std::function<void()> forget;
    {
        std::lock_guard lock(state_->mutex);
        forget = std::move(state_->forget);
    }
    if (forget) forget();
    return true;
}

bool DelayedTask::isPending() const { return state_ && state_->phase.load() == pending; }

}  // namespace tolvar
