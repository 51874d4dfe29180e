#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DelayedTask.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace tolvar {

// A few worker threads for blocking work that needs no order (the global utility queue): tasks
// start in the order queued but run side by side. Every task runs inside try/catch; what escapes
// is logged. Also runs concurrent loops.
// Workers are started as tasks come, up to the pool's count, and each ends after
// endWorkersWhenIdleAfter seconds without a task: a pool used now and then keeps no sleeping threads.
class UtilityPool {
public:
    static constexpr double workerIdleSeconds = 60;

    // threads <= 0: a few, after the machine's processors (2 to 4).
    explicit UtilityPool(int threads = 0, std::string label = "tolvar.utility",
                         double endWorkersWhenIdleAfter = workerIdleSeconds);
    ~UtilityPool();  // stop()
    UtilityPool(const UtilityPool&) = delete;
    UtilityPool& operator=(const UtilityPool&) = delete;

    // The process-wide pool, made on first use and never torn down.
    static UtilityPool& shared();

    const std::string& label() const;
    // The most workers it runs at once.
    int threadCount() const;
    // The workers running now (busy or waiting for a task).
    int liveWorkers() const;

    // Queues the task; dropped once the pool was stopped.
    void async(DispatchTask task);
    // Queues the task once delaySeconds have passed (steady clock). A cancel that wins stops it
    // even when its time has come but no worker has started it yet.
    DelayedTask after(double delaySeconds, DispatchTask task);

    // Calls body(i) for every i in [0, iterations) exactly once, spread over the workers and the
    // calling thread, and returns when all calls have returned. When calls throw, the rest still
    // run and the first exception is rethrown here. Safe to call from one of the pool's own tasks.
    void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body);

    // True on one of the pool's worker threads.
    bool isCurrent() const;

    // Takes no more tasks; the tasks already queued still run; waits for the workers (a worker that
    // stops its own pool is left to finish on its own). Delayed tasks not yet due are dropped.
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tolvar
