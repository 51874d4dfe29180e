#include "platform/dispatch/UtilityPool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/dispatch/EventLoop.hpp"

namespace tolvar {

namespace {
thread_local const void* currentPool = nullptr;
}  // namespace

struct UtilityPool::Impl : std::enable_shared_from_this<Impl> {
    std::string label;
    int count = 0;
    double idleSeconds = 0;
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable ended;
    std::deque<DispatchTask> tasks;
    bool stopping = false;
    int live = 0;     // workers started and not yet ended
    int waiting = 0;  // of them, those waiting for a task
    // Delayed tasks wait on a loop of their own, made on the first after().
    std::shared_ptr<EventLoop> timers;

    bool post(DispatchTask task) {
        bool spawn = false;
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
            tasks.push_back(std::move(task));
            // A waiting worker takes it; otherwise one more, while the pool has room.
            if (waiting < static_cast<int>(tasks.size()) && live < count) {
                ++live;
                spawn = true;
            }
        }
        if (spawn) {
            startWorker();
        } else {
            ready.notify_one();
        }
        return true;
    }

    void startWorker() {
        auto self = shared_from_this();
        try {
            std::thread([self] { self->work(); }).detach();
        } catch (...) {
            // No thread to be had: the workers there are (if any) take the task.
            std::lock_guard lock(mutex);
            --live;
            ended.notify_all();
            if (live > 0) return;
            throw;
        }
    }

    void work() {
        nameDispatchThread(label);
        currentPool = this;
        const bool forever = std::isinf(idleSeconds);
        const auto idle = std::chrono::duration<double>(forever ? 0 : idleSeconds);
        for (;;) {
            DispatchTask task;
            {
                std::unique_lock lock(mutex);
                ++waiting;
                auto due = [&] { return stopping || !tasks.empty(); };
                if (forever)
                    ready.wait(lock, due);
                else
                    (void)ready.wait_for(lock, idle, due);
                --waiting;
                if (tasks.empty()) {  // stopping and drained, or idle for the whole wait
                    --live;
                    ended.notify_all();
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runGuarded(label, task);
        }
    }

    std::shared_ptr<EventLoop> timerLoop() {
        std::lock_guard lock(mutex);
        if (stopping) return nullptr;
        if (!timers) {
            timers = std::make_shared<EventLoop>(label + ".after", nullptr);
            timers->startThread(idleSeconds);
        }
        return timers;
    }
};

UtilityPool::UtilityPool(int threads, std::string label, double endWorkersWhenIdleAfter)
    : impl_(std::make_shared<Impl>()) {
    if (threads <= 0) {
        unsigned hw = std::thread::hardware_concurrency();
        threads = static_cast<int>(std::clamp(hw, 2u, 4u));
    }
    impl_->label = std::move(label);
    impl_->count = threads;
    impl_->idleSeconds = endWorkersWhenIdleAfter > 0 ? endWorkersWhenIdleAfter : 0;
}

UtilityPool::~UtilityPool() { stop(); }

UtilityPool& UtilityPool::shared() {
    // Never destroyed: workers may still be busy while the process ends.
    static UtilityPool* pool = new UtilityPool(0, "tolvar.utility");
    return *pool;
}

const std::string& UtilityPool::label() const { return impl_->label; }

int UtilityPool::threadCount() const { return impl_->count; }

void UtilityPool::async(DispatchTask task) { impl_->post(std::move(task)); }

DelayedTask UtilityPool::after(double delaySeconds, DispatchTask task) {
    auto loop = impl_->timerLoop();
    if (!loop) return DelayedTask();
    auto state = DelayedTask::newState();
    std::weak_ptr<Impl> weak = impl_;
    // The handle is checked when a worker starts the task, not when its time comes, so a cancel
    // between the two still wins.
    std::uint64_t id = loop->addOneShot(delaySeconds, [weak, state, task = std::move(task)] {
        if (auto impl = weak.lock()) {
            impl->post([state, task] {
                if (DelayedTask::begin(*state)) task();
            });
        }
    });
    std::weak_ptr<EventLoop> weakLoop = loop;
    DelayedTask::onCancel(*state, [weakLoop, id] {
        if (auto l = weakLoop.lock()) l->removeTimer(id);
    });
    return DelayedTask(state);
}

bool UtilityPool::isCurrent() const { return currentPool == impl_.get(); }

int UtilityPool::liveWorkers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->live;
}

void UtilityPool::stop() {
    std::shared_ptr<EventLoop> timers;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        timers = impl_->timers;
    }
    impl_->ready.notify_all();
    if (timers) timers->stopAndJoin();
    // A worker that stops its own pool is left to finish on its own.
    const int self = isCurrent() ? 1 : 0;
    std::unique_lock lock(impl_->mutex);
    impl_->ended.wait(lock, [&] { return impl_->live <= self; });
}

void UtilityPool::concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body) {
    if (iterations == 0) return;
    struct Shared {
        std::size_t total;
        const std::function<void(std::size_t)>* body;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        std::size_t done = 0;
        std::exception_ptr firstError;
    };
    auto shared = std::make_shared<Shared>();
    shared->total = iterations;
    shared->body = &body;

    // Claims indices until none is left. A helper that starts after the caller returned finds none
    // and never touches body.
    auto drain = [](const std::shared_ptr<Shared>& s) {
        for (;;) {
            std::size_t i = s->next.fetch_add(1);
            if (i >= s->total) return;
            std::exception_ptr error;
            try {
                (*s->body)(i);
            } catch (...) {
                error = std::current_exception();
            }
            bool last;
            {
                std::lock_guard lock(s->mutex);
                if (error && !s->firstError) s->firstError = error;
                last = ++s->done == s->total;
            }
            if (last) s->allDone.notify_all();
        }
    };

    std::size_t helpers = std::min<std::size_t>(iterations - 1, static_cast<std::size_t>(impl_->count));
    for (std::size_t k = 0; k < helpers; ++k) {
        if (!impl_->post([shared, drain] { drain(shared); })) break;
    }
    // The caller works too, so the loop finishes even when every worker is busy (or it is one).
    drain(shared);
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == shared->total; });
    if (shared->firstError) std::rethrow_exception(shared->firstError);
}

}  // namespace tolvar
