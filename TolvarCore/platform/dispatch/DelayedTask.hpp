#pragma once
#include <functional>
#include <memory>

namespace tolvar {

// A handle on a task queued with `after`. Dropping the handle does not cancel the task.
class DelayedTask {
public:
    DelayedTask() = default;

    // Stops the task from running. True when this call did it; false when the task already
    // started (or ran), was cancelled before, or the handle is empty.
    bool cancel();
    // Neither started nor cancelled yet.
    bool isPending() const;

    // For the queues that schedule it.
    struct State;
    explicit DelayedTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static std::shared_ptr<State> newState();
    // True exactly once, when the task may start (it was not cancelled first).
    static bool begin(State& state);
    // What a successful cancel does besides keeping the task from running (drop the timer entry).
    static void onCancel(State& state, std::function<void()> forget);

private:
    std::shared_ptr<State> state_;
};

}  // namespace tolvar
