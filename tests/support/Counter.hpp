#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvar::test {

// A count that other threads raise and a test waits for (bounded).
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int value = 0;
    void add() {
        // Notified under the lock: the waiter may destroy the counter as soon as it sees the value.
        std::lock_guard lock(mutex);
        ++value;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return value >= n; });
    }
};

}  // namespace tolvar::test
