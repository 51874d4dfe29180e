#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace tolvar {

class EventLoop;
class SerialQueue;

// What the sources share: bound to one serial queue, created suspended, delivering on that queue
// only while resumed; cancel() is final. resume()/suspend() are switches, not counted. All of them
// may be called from any thread. A handler that is already running when the source is suspended or
// cancelled finishes; no new one starts after the call returns (except one already picked up by
// the queue's thread at that moment, when called from another thread).
class DispatchSource {
public:
    virtual ~DispatchSource();  // cancels
    DispatchSource(const DispatchSource&) = delete;
    DispatchSource& operator=(const DispatchSource&) = delete;

    void resume();
    void suspend();
    // Stops the source for good and releases what it holds (an owned fd is closed once no handler
    // of it runs). The cancel handler, if any, is queued on the source's queue, or runs at once
    // when that queue was stopped.
    void cancel();
    bool isCancelled() const;
    bool isResumed() const;
    void setCancelHandler(DispatchTask handler);

    struct State;

protected:
    enum class Kind { timer, watch };
    explicit DispatchSource(SerialQueue& queue);

    // Registers what the source listens to (once, from the subclass constructor).
    void attachTimer(DispatchTask fire);
    void attachWatch(int fd, std::uint32_t epollEvents, bool ownsFd, std::function<void(std::uint32_t)> onEvent);
    // Called by resume() before anything changes; may throw to refuse.
    virtual void willResume() {}

    std::shared_ptr<EventLoop> loop() const;
    std::uint64_t registration() const;
    // Label of the queue, for log lines.
    const std::string& queueLabel() const;
    static void cancelState(const std::shared_ptr<State>& state);
    std::weak_ptr<State> weakState() const { return state_; }

    std::shared_ptr<State> state_;
};

}  // namespace tolvar
