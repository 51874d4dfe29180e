/*
 * Watches one fd through epoll and hands its events to a replaceable handler. The constructor
 * turns the requested bits into an epoll mask, has the queue's loop probe the fd, then registers a
 * watch or, on refusal, an inert timer. When the watch fires, it maps epoll's flags back and calls
 * the handler kept in a block shared with setHandler.
 */
#include "platform/dispatch/FdSource.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "platform/dispatch/EventLoop.hpp"

namespace tolvar {

struct FdSource::Handler {
    std::mutex mutex;
    std::function<void(unsigned)> fn;
};

FdSource::FdSource(SerialQueue& queue, int fd, unsigned events, bool closeWhenCancelled)
    : DispatchSource(queue), handler_(std::make_shared<Handler>()), fd_(fd) {
    std::uint32_t mask = 0;
    if (events & readable) mask |= EPOLLIN;
    if (events & priority) mask |= EPOLLPRI;
    if (events & hangup) mask |= EPOLLRDHUP;
    auto l = loop();
    // Asking for error alone (8) leaves the mask at 0, so the source is invalid.
    valid_ = fd >= 0 && mask != 0 && l && l->canWatch(fd, mask);
    if (!valid_) {
        // Not watchable: keep the ownership promise all the same.
        if (closeWhenCancelled && fd >= 0) ::close(fd);
        attachTimer(nullptr);  // inert; never scheduled
        return;
    }
    std::weak_ptr<Handler> weak = handler_;
    attachWatch(fd, mask, closeWhenCancelled, [weak](std::uint32_t happened) {
        unsigned bits = 0;
        if (happened & EPOLLIN) bits |= readable;
        if (happened & EPOLLPRI) bits |= priority;
        // Both kinds of hang-up become one bit: EPOLLIN with EPOLLHUP arrives as 1 | 4 = 5.
        if (happened & (EPOLLHUP | EPOLLRDHUP)) bits |= hangup;
        if (happened & EPOLLERR) bits |= error;
        auto h = weak.lock();
        if (!h) return;
        std::function<void(unsigned)> fn;
        {
            std::lock_guard lock(h->mutex);
            // Copied so it runs without the mutex and may itself call setHandler.
            fn = h->fn;
        }
        if (fn) fn(bits);
    });
}

FdSource::~FdSource() { cancel(); }

void FdSource::setHandler(std::function<void(unsigned events)> handler) {
    std::lock_guard lock(handler_->mutex);
    handler_->fn = std::move(handler);
}

void FdSource::willResume() {
    std::lock_guard lock(handler_->mutex);
    // A level-triggered fd nobody reads would keep the queue's thread busy for ever.
    if (!handler_->fn) throw std::logic_error(queueLabel() + ": an fd source needs its handler before it is resumed");
}

}  // namespace tolvar
