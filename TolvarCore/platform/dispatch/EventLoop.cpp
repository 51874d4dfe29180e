#include "platform/dispatch/EventLoop.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

namespace tolvar {

namespace {

// The loop this thread is running right now (set for the length of a pass, or for the life of a
// loop's own thread).
thread_local const EventLoop* currentLoop = nullptr;

constexpr std::uint64_t wakeId = 0;
constexpr std::uint64_t probeId = std::numeric_limits<std::uint64_t>::max();

class CurrentScope {
public:
    explicit CurrentScope(const EventLoop* loop) : previous_(currentLoop) { currentLoop = loop; }
    ~CurrentScope() { currentLoop = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    const EventLoop* previous_;
};

}  // namespace

struct EventLoop::Watch {
    int fd;
    std::uint32_t events;
    bool ownsFd;
    bool enabled = false;
    WatchHandler handler;

    Watch(int f, std::uint32_t e, bool owns, WatchHandler h) : fd(f), events(e), ownsFd(owns), handler(std::move(h)) {}
    ~Watch() {
        if (ownsFd && fd >= 0) ::close(fd);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

struct EventLoop::Timer {
    DispatchTask fire;
    bool oneShotTask = false;  // a delayed task: removed once it fired
    bool scheduled = false;
    bool active = false;
    double deadline = 0;
    double interval = 0;
    double leeway = 0;
    bool linked = false;
    Key key{};
};

double coalescedWake(const std::vector<std::pair<double, double>>& deadlinesAndLeeways) {
    const double inf = std::numeric_limits<double>::infinity();
    double bound = inf;
    for (const auto& [deadline, leeway] : deadlinesAndLeeways)
        bound = std::min(bound, deadline + std::max(0.0, leeway));
    double wake = -inf;
    for (const auto& [deadline, leeway] : deadlinesAndLeeways) {
        if (deadline <= bound) wake = std::max(wake, deadline);
    }
    return deadlinesAndLeeways.empty() ? inf : wake;
}

void nameDispatchThread(const std::string& label) {
    std::string name = label.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

EventLoop::EventLoop(std::string label, std::shared_ptr<DispatchClock> clock)
    : label_(std::move(label)), clock_(clock ? std::move(clock) : DispatchClock::steady()) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        int err = errno;
        if (epollFd_ >= 0) ::close(epollFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        throw std::runtime_error(label_ + ": cannot create its event loop: " + std::strerror(err));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = wakeId;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
        int err = errno;
        ::close(epollFd_);
        ::close(wakeFd_);
        throw std::runtime_error(label_ + ": cannot watch its wake-up fd: " + std::strerror(err));
    }
}

EventLoop::~EventLoop() {
    // The loop's threads are detached and each holds a reference while it runs: a loop goes only
    // once none runs it (or on its own thread, as that thread ends). Watches close their owned
    // fds as they go; epoll forgets closed fds by itself.
    watches_.clear();
    timers_.clear();
    tasks_.clear();
    ::close(wakeFd_);
    ::close(epollFd_);
}

void EventLoop::startThread(double endWhenIdleAfter) {
    bool spawn;
    {
        std::lock_guard lock(mutex_);
        if (ownThread_) return;
        ownThread_ = true;
        endWhenIdleAfter_ = endWhenIdleAfter > 0 ? endWhenIdleAfter : 0;
        // A loop that never ends its thread starts it now; one that does, once it has work.
        spawn = (std::isinf(endWhenIdleAfter_) || !idleNow()) && claimThread();
    }
    if (spawn) spawnThread();
}

bool EventLoop::hasThread() const {
    std::lock_guard lock(mutex_);
    return threadRunning_;
}

bool EventLoop::claimThread() {
    if (!ownThread_ || threadRunning_) return false;
    threadRunning_ = true;
    return true;
}

bool EventLoop::idleNow() const {
    if (!tasks_.empty() || !schedule_.empty()) return false;
    for (const auto& [id, watch] : watches_)
        if (watch->enabled) return false;
    return true;
}

void EventLoop::spawnThread() {
    auto self = shared_from_this();
    try {
        // Detached: it ends by itself, and stopAndJoin waits for threadRunning_ instead.
        std::thread([self] {
            nameDispatchThread(self->label_);
            CurrentScope scope(self.get());
            self->runOwnThread();
        }).detach();
    } catch (...) {
        std::lock_guard lock(mutex_);
        threadRunning_ = false;
        threadEnded_.notify_all();
        throw;
    }
}

void EventLoop::startOrWake(bool spawn, bool wakeNeeded) {
    if (spawn)
        spawnThread();
    else if (wakeNeeded && !isCurrent())
        wake();
}

void EventLoop::runOwnThread() {
    const bool ends = !std::isinf(endWhenIdleAfter_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && tasks_.empty()) break;
        }
        // With nothing queued, armed or watched the wait is the idle time; otherwise it is as
        // long as the timers and descriptors make it.
        double wait = forever;
        if (ends) {
            std::lock_guard lock(mutex_);
            if (idleNow()) wait = endWhenIdleAfter_;
        }
        if (runOnce(wait) || !ends) continue;
        // A whole wait with nothing: the thread ends unless something came meanwhile. Whatever
        // comes later claims a new one, under the same lock.
        std::lock_guard lock(mutex_);
        if (idleNow() && !stopping_) break;
    }
    std::lock_guard lock(mutex_);
    threadRunning_ = false;
    threadEnded_.notify_all();
}

void EventLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
}

void EventLoop::stopAndJoin() {
    stop();
    if (isCurrent()) return;  // stopping from one of its own tasks: it ends after this pass
    std::unique_lock lock(mutex_);
    threadEnded_.wait(lock, [this] { return !threadRunning_; });
}

bool EventLoop::isStopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool EventLoop::isCurrent() const { return currentLoop == this; }

void EventLoop::wake() {
    std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the fd readable, which is all that matters.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool EventLoop::post(DispatchTask task) {
    bool wasEmpty;
    bool spawn;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        wasEmpty = tasks_.empty();
        tasks_.push_back(std::move(task));
        spawn = claimThread();
    }
    // A loop that is asleep saw an empty list before it slept, so one wake per empty->non-empty
    // change is enough.
    startOrWake(spawn, wasEmpty);
    return true;
}

bool EventLoop::link(Timer& timer, std::uint64_t id) {
    timer.key = Key{timer.deadline, nextSeq_++};
    timer.linked = true;
    auto [it, inserted] = schedule_.emplace(timer.key, id);
    return it == schedule_.begin();
}

void EventLoop::unlink(Timer& timer) {
    if (!timer.linked) return;
    schedule_.erase(timer.key);
    timer.linked = false;
}

std::uint64_t EventLoop::addOneShot(double delaySeconds, DispatchTask fire) {
    std::uint64_t id;
    bool earliest;
    bool spawn;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        auto timer = std::make_shared<Timer>();
        timer->fire = std::move(fire);
        timer->oneShotTask = true;
        timer->scheduled = true;
        timer->active = true;
        timer->deadline = clock_->now() + std::max(0.0, delaySeconds);
        earliest = link(*timer, id);
        timers_.emplace(id, std::move(timer));
        spawn = claimThread();
    }
    startOrWake(spawn, earliest);
    return id;
}

DelayedTask EventLoop::postAfter(double delaySeconds, DispatchTask task) {
    auto state = DelayedTask::newState();
    std::uint64_t id = addOneShot(delaySeconds, [state, task = std::move(task)] {
        if (DelayedTask::begin(*state)) task();
    });
    std::weak_ptr<EventLoop> weak = weak_from_this();
    DelayedTask::onCancel(*state, [weak, id] {
        if (auto loop = weak.lock()) loop->removeTimer(id);
    });
    return DelayedTask(state);
}

std::uint64_t EventLoop::addTimer(DispatchTask fire) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextId_++;
    auto timer = std::make_shared<Timer>();
    timer->fire = std::move(fire);
    timers_.emplace(id, std::move(timer));
    return id;
}

void EventLoop::setTimer(std::uint64_t id, double deadline, double intervalSeconds, double leewaySeconds) {
    bool earliest = false;
    bool spawn = false;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        Timer& t = *it->second;
        unlink(t);
        t.deadline = deadline;
        t.interval = std::isfinite(intervalSeconds) && intervalSeconds > 0 ? intervalSeconds : 0;
        t.leeway = std::isfinite(leewaySeconds) && leewaySeconds > 0 ? leewaySeconds : 0;
        t.scheduled = true;
        if (t.active) {
            earliest = link(t, id);
            spawn = claimThread();
        }
    }
    startOrWake(spawn, earliest);
}

void EventLoop::setTimerActive(std::uint64_t id, bool active) {
    bool earliest = false;
    bool spawn = false;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        Timer& t = *it->second;
        t.active = active;
        if (!active) {
            unlink(t);
        } else if (t.scheduled && !t.linked) {
            // A deadline that passed while suspended fires on the next pass, once.
            earliest = link(t, id);
            spawn = claimThread();
        }
    }
    startOrWake(spawn, earliest);
}

void EventLoop::removeTimer(std::uint64_t id) {
    std::shared_ptr<Timer> gone;  // released outside the lock: it may hold the user's captures
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    unlink(*it->second);
    gone = std::move(it->second);
    timers_.erase(it);
}

std::uint64_t EventLoop::addWatch(int fd, std::uint32_t epollEvents, bool ownsFd, WatchHandler handler) {
    auto watch = std::make_shared<Watch>(fd, epollEvents, ownsFd, std::move(handler));
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextId_++;
    watches_.emplace(id, std::move(watch));
    return id;
}

bool EventLoop::setWatchActive(std::uint64_t id, bool active) {
    bool spawn = false;
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return false;
        Watch& w = *it->second;
        if (active && !w.enabled) {
            epoll_event ev{};
            ev.events = w.events;
            ev.data.u64 = id;
            if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, w.fd, &ev) != 0) return false;
            w.enabled = true;
            spawn = claimThread();
        } else if (!active && w.enabled) {
            // Removed rather than muted: epoll reports hang-ups and errors even for an empty mask.
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.fd, nullptr);
            w.enabled = false;
        }
    }
    if (spawn) spawnThread();
    return true;
}

void EventLoop::removeWatch(std::uint64_t id) {
    std::shared_ptr<Watch> gone;  // closes an owned fd once no running handler holds it
    std::lock_guard lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    if (it->second->enabled) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    it->second->enabled = false;
    gone = std::move(it->second);
    watches_.erase(it);
}

bool EventLoop::canWatch(int fd, std::uint32_t epollEvents) {
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = epollEvents;
    ev.data.u64 = probeId;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    return true;
}

int EventLoop::timeoutMs(double maxWaitSeconds) {
    if (!(maxWaitSeconds > 0)) return 0;
    std::lock_guard lock(mutex_);
    if (!tasks_.empty() || stopping_) return 0;
    double wait = maxWaitSeconds;
    if (!schedule_.empty()) {
        double now = clock_->now();
        if (schedule_.begin()->first.first <= now) return 0;
        if (clock_->isReal()) {
            // Only the armed timers that can share the first wake-up matter; the list is sorted.
            std::vector<std::pair<double, double>> near;
            double bound = std::numeric_limits<double>::infinity();
            for (const auto& [key, id] : schedule_) {
                if (key.first > bound) break;
                const Timer& t = *timers_.at(id);
                near.emplace_back(t.deadline, t.leeway);
                bound = std::min(bound, t.deadline + t.leeway);
            }
            wait = std::min(wait, coalescedWake(near) - now);
        }
    }
    if (std::isinf(wait)) return -1;
    if (wait <= 0) return 0;
    double ms = std::ceil(wait * 1000.0);
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

bool EventLoop::fireDueTimers() {
    const double now = clock_->now();
    bool did = false;
    for (;;) {
        std::shared_ptr<Timer> timer;
        {
            std::lock_guard lock(mutex_);
            if (schedule_.empty() || schedule_.begin()->first.first > now) break;
            std::uint64_t id = schedule_.begin()->second;
            schedule_.erase(schedule_.begin());
            auto it = timers_.find(id);
            if (it == timers_.end()) continue;
            timer = it->second;
            Timer& t = *timer;
            t.linked = false;
            if (t.oneShotTask) {
                timers_.erase(it);
            } else if (t.interval > 0) {
                // Stay on the original grid; fires missed while busy or suspended collapse into one.
                double next = t.deadline + t.interval;
                if (next <= now) {
                    // Positive here, so its whole part is its floor (from 2^52 on it is whole).
                    double missed = (now - t.deadline) / t.interval;
                    if (missed < 4503599627370496.0) missed = static_cast<double>(static_cast<long long>(missed));
                    next = t.deadline + t.interval * (missed + 1);
                }
                while (next <= now) next += t.interval;
                t.deadline = next;
                link(t, id);
            } else {
                t.scheduled = false;
            }
        }
        did = true;
        runGuarded(label_, timer->fire);  // fire never changes after creation
    }
    return did;
}

bool EventLoop::runTasks() {
    std::deque<DispatchTask> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        runGuarded(label_, task);
        task = nullptr;  // let the captures go as soon as the task is done
    }
    return !batch.empty();
}

bool EventLoop::runOnce(double maxWaitSeconds) {
    {
        std::lock_guard lock(mutex_);
        if (pumping_) throw std::logic_error(label_ + " is already being run");
        pumping_ = true;
    }
    struct Release {
        EventLoop& loop;
        ~Release() {
            std::lock_guard lock(loop.mutex_);
            loop.pumping_ = false;
        }
    } release{*this};
    CurrentScope scope(this);

    epoll_event events[32];
    int n = ::epoll_wait(epollFd_, events, 32, timeoutMs(maxWaitSeconds));
    if (n < 0) n = 0;  // EINTR: a signal handler ran; just go round
    const bool stopping = isStopping();
    // Tasks queued before this pass go first; what the fds and timers bring runs after them, and
    // the tasks their handlers queue run on the next pass (which then does not wait).
    bool did = runTasks();
    for (int i = 0; i < n; ++i) {
        std::uint64_t id = events[i].data.u64;
        if (id == wakeId) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
            continue;
        }
        if (stopping) continue;
        std::shared_ptr<Watch> watch;
        {
            std::lock_guard lock(mutex_);
            auto it = watches_.find(id);
            // A handler earlier in this batch may have suspended or removed it.
            if (it != watches_.end() && it->second->enabled) watch = it->second;
        }
        if (!watch) continue;
        did = true;
        std::uint32_t happened = events[i].events;
        runGuarded(label_, [&] { watch->handler(happened); });
    }
    if (!stopping) did = fireDueTimers() || did;
    return did;
}

std::size_t EventLoop::runUntilIdle() {
    std::size_t passes = 0;
    while (runOnce(0)) ++passes;
    return passes;
}

void EventLoop::runUntilStopped() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && tasks_.empty()) return;
        }
        runOnce(forever);
    }
}

}  // namespace tolvar
