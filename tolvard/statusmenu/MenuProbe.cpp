/*
 * Measures how long a click takes to wait its turn on the main queue and run there. A detached
 * thread posts the click, blocks until it has run, keeps the time and sleeps 200 ms before the
 * next. The samples belong to that thread alone, and the first one taken once ten seconds have
 * passed closes the window.
 */
#include "statusmenu/MenuProbe.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/Rounding.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace tolvar {

namespace {

double uptimeMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void probeLoop(SerialQueue& main, const std::function<void()>& click) {
    double windowStart = uptimeMs();
    std::vector<double> samples;
    for (;;) {
        double t0 = uptimeMs();
        // The queued block holds these by reference, so the wait below must last until it has run.
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        double sample = 0;
        main.async([&] {
            click();
            std::lock_guard guard(lock);
            sample = uptimeMs() - t0;
            finished = true;
            // Notified under the lock, so the waiter cannot go on and destroy the condition
            // variable while this call still uses it.
            done.notify_one();
        });
        {
            std::unique_lock guard(lock);
            done.wait(guard, [&] { return finished; });
        }
        samples.push_back(sample);
        if (uptimeMs() - windowStart >= 10'000) {
            std::string line = menuProbeLine(std::move(samples)) + "\n";
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
            samples.clear();
            windowStart = uptimeMs();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200'000));
    }
}

}  // namespace

std::string menuProbeLine(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double p) {
        // With 50 samples, 0.5 gives index 25 and 0.95 gives 47. An empty vector would make size()
        // - 1 wrap.
        size_t index = std::min(samples.size() - 1, static_cast<size_t>(floorOf(double(samples.size()) * p)));
        return samples[index];
    };
    char text[160];
    std::snprintf(text, sizeof text, "PROBE menu ready in: median %.0f ms, p95 %.0f ms, slowest %.0f ms (%d clicks)",
                  at(0.5), at(0.95), samples.back(), static_cast<int>(samples.size()));
    return text;
}

void startMenuProbe(SerialQueue& main, std::function<void()> click) {
    if (!std::getenv("TOLVAR_PROBE")) return;
    // The loop never returns and keeps the reference, so the queue must outlive it.
    std::thread([&main, click = std::move(click)] { probeLoop(main, click); }).detach();
}

}  // namespace tolvar
