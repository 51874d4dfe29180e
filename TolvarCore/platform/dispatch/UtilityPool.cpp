#include "platform/dispatch/UtilityPool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/EventLoop.hpp"

namespace tolvar {

namespace {
thread_local const void* currentPool = nullptr;
}  // namespace

struct UtilityPool::Impl : std::enable_shared_from_this<Impl> {
    std::string label;
    int count = 0;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<DispatchTask> tasks;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::mutex stopMutex;
    // Delayed tasks wait on a loop of their own, made on the first after().
    std::shared_ptr<EventLoop> timers;

    bool post(DispatchTask task) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
            tasks.push_back(std::move(task));
        }
        ready.notify_one();
        return true;
    }

    void work() {
        nameDispatchThread(label);
        currentPool = this;
        for (;;) {
            DispatchTask task;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return stopping || !tasks.empty(); });
                if (tasks.empty()) return;  // stopping and drained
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
            timers->startThread();
        }
        return timers;
    }
};

UtilityPool::UtilityPool(int threads, std::string label) : impl_(std::make_shared<Impl>()) {
    if (threads <= 0) {
        unsigned hw = std::thread::hardware_concurrency();
        threads = static_cast<int>(std::clamp(hw, 2u, 4u));
    }
    impl_->label = std::move(label);
    impl_->count = threads;
    impl_->workers.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        auto impl = impl_;
        impl_->workers.emplace_back([impl] { impl->work(); });
    }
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

void UtilityPool::stop() {
    std::shared_ptr<EventLoop> timers;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        timers = impl_->timers;
    }
    impl_->ready.notify_all();
    if (timers) timers->stopAndJoin();
    std::lock_guard lock(impl_->stopMutex);
    for (auto& worker : impl_->workers) {
        if (!worker.joinable()) continue;
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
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
