/*
 * Turns the end of a process into a single handler call by watching a pidfd for readability. The
 * constructor picks the fd: a pidfd, an eventfd that is already readable when the pid is gone, or
 * none, which leaves an inert timer. On the first event the callback cancels the source, then
 * takes the handler out and runs it.
 */
#include "platform/dispatch/ProcessExitSource.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace tolvar {

struct ProcessExitSource::Handler {
    std::mutex mutex;
    DispatchTask fn;
    std::atomic<bool> fired{false};
};

ProcessExitSource::ProcessExitSource(SerialQueue& queue, int pid)
    : DispatchSource(queue), handler_(std::make_shared<Handler>()), pid_(pid) {
    int fd = -1;
    if (pid > 0) {
        fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0 && errno == ESRCH) {
            // Already gone and reaped: stand in an fd that is ready from the start.
            fd = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
        } else if (fd < 0) {
            dispatchLog(queueLabel() + ": cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno));
        }
    }
    if (fd < 0) {
        attachTimer(nullptr);  // inert; never scheduled
        return;
    }
    valid_ = true;
    std::weak_ptr<Handler> weak = handler_;
    // Lets the callback cancel the registration without holding the source object alive or
    // touching it.
    std::weak_ptr<State> source = weakState();
    attachWatch(fd, EPOLLIN, true, [weak, source](std::uint32_t) {
        auto h = weak.lock();
        // A pidfd stays readable after the exit: stop watching before anything else.
        cancelState(source.lock());
        // The flag lets one event through, even if another was already on its way when the watch
        // was cancelled.
        if (!h || h->fired.exchange(true)) return;
        DispatchTask fn;
        {
            std::lock_guard lock(h->mutex);
            // Moved out, so whatever the handler captured is released after its one run.
            fn = std::move(h->fn);
            h->fn = nullptr;
        }
        if (fn) fn();
    });
}

ProcessExitSource::~ProcessExitSource() { cancel(); }

void ProcessExitSource::setHandler(DispatchTask handler) {
    std::lock_guard lock(handler_->mutex);
    handler_->fn = std::move(handler);
}

}  // namespace tolvar
