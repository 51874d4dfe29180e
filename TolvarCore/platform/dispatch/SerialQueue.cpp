/*
 * Wraps a shared EventLoop, which does the queueing, timing and running. The plain constructor
 * lets the loop start threads of its own; the manual one leaves the pumping to runOnce and
 * runUntilIdle, which throw on a threaded queue. Waiting for a result is built here, from a posted
 * wrapper and a promise.
 */
#include "platform/dispatch/SerialQueue.hpp"

#include <exception>
#include <future>
#include <stdexcept>

#include "platform/dispatch/EventLoop.hpp"

namespace tolvar {

namespace {
// Longer than the calm reading interval, so the queues each reading uses keep their threads.
constexpr double threadIdleSeconds = 60;
}  // namespace

SerialQueue::SerialQueue(std::string label) : loop_(std::make_shared<EventLoop>(std::move(label), nullptr)) {
    loop_->startThread(threadIdleSeconds);
}

SerialQueue::SerialQueue(std::string label, Manual manual)
    : loop_(std::make_shared<EventLoop>(std::move(label), std::move(manual.clock))), manual_(true) {}

// Tasks already queued on a threaded queue still run during this call, so what they refer to must
// still exist.
SerialQueue::~SerialQueue() { loop_->stopAndJoin(); }

const std::string& SerialQueue::label() const { return loop_->label(); }

void SerialQueue::async(DispatchTask task) { loop_->post(std::move(task)); }

DelayedTask SerialQueue::after(double delaySeconds, DispatchTask task) {
    // A stopped queue drops the task and returns a default handle.
    if (loop_->isStopping()) return DelayedTask();
    return loop_->postAfter(delaySeconds, std::move(task));
}

bool SerialQueue::isCurrent() const { return loop_->isCurrent(); }

void SerialQueue::stop() { loop_->stopAndJoin(); }

bool SerialQueue::isStopped() const { return loop_->isStopping(); }

double SerialQueue::now() const { return loop_->now(); }

void SerialQueue::syncTask(const DispatchTask& task) {
    if (loop_->isCurrent()) {
        throw std::logic_error("sync onto " + label() + " from its own thread would wait for itself");
    }
    // Shared with the wrapper because the waiting caller can wake and return while set_value is
    // still finishing on the queue's thread.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The caller waits, so the task may be used by reference.
    bool queued = loop_->post([done, &task] {
        try {
            task();
            done->set_value();
        } catch (...) {
            // Carries the exception to the caller, where get() rethrows it, instead of letting it
            // escape into the loop.
            done->set_exception(std::current_exception());
        }
    });
    // Must come before get(): a refused wrapper would not run to fulfil the promise.
    if (!queued) throw std::logic_error("sync onto " + label() + " after it was stopped");
    finished.get();
}

void SerialQueue::requireManual(const char* what) const {
    if (!manual_) throw std::logic_error(std::string(what) + " on " + label() + ", which runs on its own thread");
}

bool SerialQueue::runOnce(double maxWaitSeconds) {
    requireManual("runOnce");
    return loop_->runOnce(maxWaitSeconds);
}

std::size_t SerialQueue::runUntilIdle() {
    requireManual("runUntilIdle");
    return loop_->runUntilIdle();
}

}  // namespace tolvar
