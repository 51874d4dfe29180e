#include "platform/HangProbe.hpp"

#include <chrono>
#include <thread>

#include "platform/ProcFS.hpp"

namespace tolvar {

namespace {

// Stopped (by a signal or a tracer) or waiting on the kernel without waking for signals.
bool stuckNow(pid_t pid) {
    auto stat = procfs::readStat(pid);  // the main thread's state is the process's own
    if (!stat) return false;
    return stat->state == 'T' || stat->state == 't' || stat->state == 'D';
}

}  // namespace

bool programAnswers(pid_t pid, double seconds) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (!stuckNow(pid)) return true;
        if (clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace tolvar
