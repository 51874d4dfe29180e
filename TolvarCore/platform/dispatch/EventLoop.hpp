#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DelayedTask.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/DispatchClock.hpp"

namespace tolvar {

// The engine behind every serial queue: one epoll set, an eventfd to wake it, a FIFO of tasks
// and a deadline list for timers. It runs on a thread of its own (startThread) or is pumped by
// whoever calls runOnce/runUntilStopped (the main queue, manual queues in tests). Everything here
// may be called from any thread; handlers and tasks only ever run on the thread that pumps it.
// Not for direct use outside platform/dispatch: queues and sources wrap it.
//
// A loop of its own thread holds that thread only while it has something to wait for: a queued
// task, an armed timer or a watched descriptor. With none of them for `endWhenIdleAfter` seconds
// the thread ends, and the next task, timer or watch starts another; a queue that works once at
// start or once an hour then keeps no sleeping thread (and no stack) between its jobs. One thread
// at a time runs the loop, so tasks stay one at a time and in order.
class EventLoop : public std::enable_shared_from_this<EventLoop> {
public:
    using WatchHandler = std::function<void(std::uint32_t epollEvents)>;

    EventLoop(std::string label, std::shared_ptr<DispatchClock> clock);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    const std::string& label() const { return label_; }
    double now() const { return clock_->now(); }

    static constexpr double forever = std::numeric_limits<double>::infinity();
    // From now on the loop runs on threads of its own, started when it has work; a thread ends
    // after endWhenIdleAfter seconds with nothing to wait for (forever: it stays until stop()).
    void startThread(double endWhenIdleAfter = forever);
    // A thread of its own runs the loop right now.
    bool hasThread() const;
    // Takes no more tasks; the runner finishes the ones already queued (timers and fd events are
    // no longer delivered) and then returns.
    void stop();
    // stop(), then waits until the loop's own thread has run what was queued and ended (not when
    // called on that thread).
    void stopAndJoin();
    bool isStopping() const;
    // The calling thread is the one running this loop right now.
    bool isCurrent() const;

    // Queues a task; false when the loop no longer takes tasks.
    bool post(DispatchTask task);
    DelayedTask postAfter(double delaySeconds, DispatchTask task);
    // A timer entry that fires once after the delay and removes itself; returns its id for removeTimer.
    std::uint64_t addOneShot(double delaySeconds, DispatchTask fire);

    // Timers: created inactive and unscheduled. A deadline is in this loop's clock.
    // An interval <= 0 fires once; the entry then stays, unscheduled, until set again.
    std::uint64_t addTimer(DispatchTask fire);
    void setTimer(std::uint64_t id, double deadline, double intervalSeconds, double leewaySeconds);
    void setTimerActive(std::uint64_t id, bool active);
    void removeTimer(std::uint64_t id);

    // Fd watches: created inactive. The loop closes an owned fd once the watch is removed and no
    // handler of it still runs (or when the loop itself goes).
    std::uint64_t addWatch(int fd, std::uint32_t epollEvents, bool ownsFd, WatchHandler handler);
    // False when epoll refuses the fd (a regular file, a closed fd, one already watched here).
    bool setWatchActive(std::uint64_t id, bool active);
    void removeWatch(std::uint64_t id);
    // Whether epoll takes this fd at all (checked by adding and removing it again).
    bool canWatch(int fd, std::uint32_t epollEvents);

    // One pass: waits up to maxWaitSeconds (0: not at all; infinity: until something happens or a
    // timer is due), then runs the queued tasks, ready fd handlers and due timers. True when
    // anything ran. Throws std::logic_error when another thread (or an outer call) is pumping.
    bool runOnce(double maxWaitSeconds);
    // Passes without waiting until one finds nothing to do; returns how many passes did work.
    std::size_t runUntilIdle();
    // Passes until stop() was called and the queued tasks ran.
    void runUntilStopped();

private:
    struct Watch;
    struct Timer;
    using Key = std::pair<double, std::uint64_t>;  // deadline, order of arming

    int timeoutMs(double maxWaitSeconds);
    bool fireDueTimers();
    bool runTasks();
    void wake();
    bool link(Timer& timer, std::uint64_t id);  // true when it became the earliest
    void unlink(Timer& timer);
    // Under mutex_: true when the caller must start the loop's thread (it has none running).
    bool claimThread();
    // Starts the thread claimed by claimThread (outside mutex_).
    void spawnThread();
    // After arming: starts the claimed thread, or wakes the running one when its wait changed.
    void startOrWake(bool spawn, bool wakeNeeded);
    void runOwnThread();
    bool idleNow() const;  // under mutex_: nothing queued, armed or watched

    const std::string label_;
    const std::shared_ptr<DispatchClock> clock_;
    int epollFd_ = -1;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    bool pumping_ = false;
    std::deque<DispatchTask> tasks_;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Timer>> timers_;
    std::map<Key, std::uint64_t> schedule_;
    std::map<std::uint64_t, std::shared_ptr<Watch>> watches_;

    bool ownThread_ = false;      // runs on threads of its own (startThread)
    bool threadRunning_ = false;  // one of them runs it now (or is being started)
    double endWhenIdleAfter_ = forever;
    std::condition_variable threadEnded_;
};

// When to wake for a set of armed timers given as (deadline, leeway): late enough to serve as
// many of them in one wake-up as possible, early enough that none is later than its leeway.
// No timers: infinity.
double coalescedWake(const std::vector<std::pair<double, double>>& deadlinesAndLeeways);

// Names the calling thread after a queue (the kernel keeps 15 bytes).
void nameDispatchThread(const std::string& label);

}  // namespace tolvar
