/*
 * Receives blocked signals as data on a signalfd and passes their numbers to a handler on the
 * queue. The constructor validates the numbers, logs those that this thread has not blocked, and
 * registers the fd as a watch owned by the loop. If a number is invalid or no signalfd can be
 * made, it logs that and registers an inert timer.
 */
#include "platform/dispatch/SignalSource.hpp"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace tolvar {

bool blockSignals(const std::vector<int>& signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) {
        // Returns before the thread's mask is touched, so one bad number means none of the signals
        // get blocked.
        if (sigaddset(&set, s) != 0) return false;
    }
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

struct SignalSource::Handler {
    std::mutex mutex;
    std::function<void(int)> fn;
};

SignalSource::SignalSource(SerialQueue& queue, const std::vector<int>& signals)
    : DispatchSource(queue), handler_(std::make_shared<Handler>()) {
    sigset_t set;
    sigemptyset(&set);
    std::string names;
    for (int s : signals) {
        if (sigaddset(&set, s) != 0) {
            dispatchLog(queueLabel() + ": signal " + std::to_string(s) + " is not a signal; the source will not fire");
            attachTimer(nullptr);
            return;
        }
        // Builds the list for the log line below: 2 and 15 give "2, 15".
        names += (names.empty() ? "" : ", ") + std::to_string(s);
    }
    // Only this thread's mask can be checked; a signal left unblocked here most likely is
    // unblocked elsewhere too and would take its default action instead of reaching the source.
    sigset_t current;
    // With a null new set this changes nothing and just reads the current mask.
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0) {
        for (int s : signals) {
            if (!sigismember(&current, s)) {
                dispatchLog(queueLabel() + ": signal " + std::to_string(s) +
                            " is not blocked; block it in main before threads start");
            }
        }
    }
    // Non-blocking is what ends the read loop below: once nothing is pending, read returns -1
    // instead of holding up the queue.
    int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        dispatchLog(queueLabel() + ": no signalfd for signals " + names + ": " + std::strerror(errno));
        attachTimer(nullptr);  // an inert registration; never scheduled
        return;
    }
    valid_ = true;
    std::weak_ptr<Handler> weak = handler_;
    // The fd and label are captured by value, so the callback needs nothing from the source
    // object.
    attachWatch(fd, EPOLLIN, true, [fd, weak, label = queueLabel()](std::uint32_t) {
        // Read everything pending even without a handler, so a ready fd never spins the loop.
        std::vector<int> got;
        // Up to eight records per read: ten pending signals come as 8, then 2, and the next read
        // ends the loop.
        signalfd_siginfo info[8];
        for (;;) {
            ssize_t n = ::read(fd, info, sizeof info);
            if (n <= 0) break;
            for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(signalfd_siginfo); ++i) {
                got.push_back(static_cast<int>(info[i].ssi_signo));
            }
        }
        auto h = weak.lock();
        if (!h) return;
        std::function<void(int)> fn;
        {
            std::lock_guard lock(h->mutex);
            fn = h->fn;
        }
        if (!fn) return;
        // These signals are already consumed from the fd, so each call is guarded separately and a
        // throwing handler does not cost the remaining ones.
        for (int s : got) runGuarded(label, [&] { fn(s); });
    });
}

SignalSource::~SignalSource() { cancel(); }

void SignalSource::setHandler(std::function<void(int signal)> handler) {
    std::lock_guard lock(handler_->mutex);
    handler_->fn = std::move(handler);
}

}  // namespace tolvar
