#pragma once
#include "platform/dispatch/DispatchSource.hpp"

namespace tolvar {

// Watches a file descriptor (inotify, a PSI trigger, a pipe, a socket, a pidfd) on a serial
// queue. Level-triggered: the handler is called again as long as the fd stays ready, so it must
// consume what made it ready (read the inotify events, the pipe's bytes) and cancel the source
// at end of file or on a hang-up. A PSI trigger needs `priority`; a pidfd is better served by
// ProcessExitSource, which fires once. Set the handler before resume() (resume refuses otherwise).
// Give it a non-blocking fd: a task on the queue may have read the data before the handler runs.
class FdSource : public DispatchSource {
public:
    enum Event : unsigned {
        readable = 1,  // data to read (EPOLLIN)
        priority = 2,  // urgent data / a PSI trigger fired (EPOLLPRI)
        hangup = 4,    // the other end closed (reported whether asked for or not)
        error = 8,     // an error is pending on the fd (reported whether asked for or not)
    };

    // events: readable and/or priority. closeWhenCancelled: the source owns the fd and closes it
    // once it is cancelled and no handler of it runs.
    FdSource(SerialQueue& queue, int fd, unsigned events, bool closeWhenCancelled = false);
    ~FdSource() override;

    // Called with the Event bits that are set.
    void setHandler(std::function<void(unsigned events)> handler);
    int fd() const { return fd_; }
    // False when the fd cannot be watched (a regular file, a closed fd, one already watched on this queue).
    bool isValid() const { return valid_; }

private:
    void willResume() override;
    struct Handler;
    std::shared_ptr<Handler> handler_;
    int fd_;
    bool valid_ = false;
};

}  // namespace tolvar
