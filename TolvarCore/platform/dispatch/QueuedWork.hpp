#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

// Runs `job` on `queue` (after `delay` seconds when one is given) and what it gives back on
// `home`, each only while `owner` still exists; the owner is held only while either runs. Without
// a home (tests) what comes back runs at once on the queue's thread.
template <class Owner>
void queueWork(SerialQueue& queue, const std::shared_ptr<SerialQueue>& home, std::weak_ptr<Owner> owner,
               std::function<std::function<void()>(Owner&)> job, double delay = 0) {
    auto task = [owner, home, job = std::move(job)] {
        std::function<void()> done;
        {
            auto self = owner.lock();
            if (!self) return;
            done = job(*self);
        }
        if (!done) return;
        auto takeIn = [owner, done = std::move(done)] {
            if (auto self = owner.lock()) done();
        };
        if (home)
            home->async(std::move(takeIn));
        else
            takeIn();
    };
    if (delay > 0)
        (void)queue.after(delay, std::move(task));
    else
        queue.async(std::move(task));
}

}  // namespace tolvar
