#pragma once
#include <string>

#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

// The application's event loop: a serial queue that runs on the thread that calls run() (the
// main thread), until stop(). Other threads queue work on it with async/after; sources may be
// bound to it like to any serial queue. Before run() (or in tests) runOnce/runUntilIdle drain it.
class MainQueue : public SerialQueue {
public:
    explicit MainQueue(std::string label = "tolvar.main");

    // Runs the queue on the calling thread until stop() (from any thread, or from one of its
    // tasks); the tasks queued before stop() still run. Returns at once when already stopped.
    void run();
};

}  // namespace tolvar
