/*
 * Keeps the on/off state of a source and passes each change to the event loop of its queue, which
 * holds the actual timer or descriptor watch. A subclass attaches once, which registers it
 * inactive; resume() and suspend() then switch that registration, and cancelling removes it. The
 * flags are guarded by the state's mutex, which is held while calling the loop, so the lock order
 * is state first, then loop.
 */
#include "platform/dispatch/DispatchSource.hpp"

#include <mutex>

#include "platform/dispatch/EventLoop.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

struct DispatchSource::State {
    mutable std::mutex mutex;
    // Weak, so a source doesn't keep its loop alive; once the loop is gone, calls only change the
    // flags below.
    std::weak_ptr<EventLoop> loop;
    std::string label;
    Kind kind = Kind::timer;
    std::uint64_t id = 0;
    bool attached = false;
    bool resumed = false;
    bool cancelled = false;
    DispatchTask cancelHandler;
};

DispatchSource::DispatchSource(SerialQueue& queue) : state_(std::make_shared<State>()) {
    state_->loop = queue.loop();
    state_->label = queue.label();
}

DispatchSource::~DispatchSource() { cancelState(state_); }

void DispatchSource::attachTimer(DispatchTask fire) {
    // Locked before the mutex and so released after it: if this is the last reference, the loop
    // and its handlers are destroyed with the mutex free.
    auto loop = state_->loop.lock();
    std::lock_guard lock(state_->mutex);
    state_->kind = Kind::timer;
    if (!loop) return;
    state_->id = loop->addTimer(std::move(fire));
    state_->attached = true;
}

void DispatchSource::attachWatch(int fd, std::uint32_t epollEvents, bool ownsFd,
                                 std::function<void(std::uint32_t)> onEvent) {
    auto loop = state_->loop.lock();
    std::lock_guard lock(state_->mutex);
    state_->kind = Kind::watch;
    if (!loop) return;
    state_->id = loop->addWatch(fd, epollEvents, ownsFd, std::move(onEvent));
    state_->attached = true;
}

std::shared_ptr<EventLoop> DispatchSource::loop() const { return state_->loop.lock(); }

std::uint64_t DispatchSource::registration() const {
    std::lock_guard lock(state_->mutex);
    return state_->id;
}

const std::string& DispatchSource::queueLabel() const { return state_->label; }

void DispatchSource::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->resumed) return;
    }
    // Called without the lock, because an override may use registration(), which takes the same
    // mutex. If it throws, the source stays suspended.
    willResume();
    auto loop = state_->loop.lock();
    std::lock_guard lock(state_->mutex);
    // Checked again because another thread may have resumed or cancelled the source while the lock
    // was free.
    if (state_->cancelled || state_->resumed) return;
    state_->resumed = true;
    if (!loop || !state_->attached) return;
    if (state_->kind == Kind::timer) {
        loop->setTimerActive(state_->id, true);
    } else if (!loop->setWatchActive(state_->id, true)) {
        dispatchLog(state_->label + ": a source could not be watched; it will not fire");
    }
}

void DispatchSource::suspend() {
    auto loop = state_->loop.lock();
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled || !state_->resumed) return;
    state_->resumed = false;
    if (!loop || !state_->attached) return;
    if (state_->kind == Kind::timer) {
        loop->setTimerActive(state_->id, false);
    } else {
        loop->setWatchActive(state_->id, false);
    }
}

void DispatchSource::cancel() { cancelState(state_); }

void DispatchSource::cancelState(const std::shared_ptr<State>& state) {
    if (!state) return;
    auto loop = state->loop.lock();
    DispatchTask handler;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
        state->cancelled = true;
        state->resumed = false;
        // Taken out under the lock, so it runs at most once however many threads cancel, and
        // outside the lock, so it may call back into the source's state.
        handler = std::move(state->cancelHandler);
        state->cancelHandler = nullptr;
        if (loop && state->attached) {
            if (state->kind == Kind::timer) {
                loop->removeTimer(state->id);
            } else {
                loop->removeWatch(state->id);
            }
        }
        state->attached = false;
    }
    if (!handler) return;
    // The loop gets a copy, so if it is stopping and refuses the task, the handler is still here
    // to run on the calling thread. A queued handler can run after the source itself is destroyed.
    if (!loop || !loop->post(handler)) runGuarded(state->label, handler);
}

bool DispatchSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool DispatchSource::isResumed() const {
    std::lock_guard lock(state_->mutex);
    return state_->resumed;
}

void DispatchSource::setCancelHandler(DispatchTask handler) {
    std::lock_guard lock(state_->mutex);
    // Too late to be called: a handler set after cancelling is dropped, not run.
    if (state_->cancelled) return;
    state_->cancelHandler = std::move(handler);
}

}  // namespace tolvar
