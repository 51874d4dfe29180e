#include "helper/Helper.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

// ---------------------------------------------------------------------------------------------
// Background jobs of the devices, container and cache steps

void Helper::inBackground(bool containers, std::function<std::function<void()>()> job) {
    auto& queue = containers ? background_.containers : background_.work;
    if (!queue) {
        const char* label = containers ? "tolvar.containers" : "tolvar.work";
        queue =
            queue_ ? std::make_shared<SerialQueue>(label) : std::make_shared<SerialQueue>(label, SerialQueue::Manual{});
    }
    std::weak_ptr<bool> alive = background_.alive;
    auto brain = queue_;
    queue->async([this, alive, brain, job = std::move(job)] {
        if (alive.expired()) return;
        auto done = job();
        if (!done) return;
        // The result is taken in on the brain queue, and only while the helper is still there.
        if (!brain) {
            if (!alive.expired()) done();
            return;
        }
        brain->async([this, alive, done = std::move(done)] {
            if (!alive.expired()) done();
        });
    });
}

void Helper::runBackgroundWork() {
    for (bool more = true; more;) {
        more = false;
        for (auto* queue : {&background_.work, &background_.containers})
            if (*queue && (*queue)->isManual()) more = (*queue)->runUntilIdle() > 0 || more;
    }
}

}  // namespace tolvar
