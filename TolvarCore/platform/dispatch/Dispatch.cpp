#include "platform/dispatch/Dispatch.hpp"

#include <unistd.h>

#include <exception>
#include <mutex>

namespace tolvar {

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

DispatchLogHook& hookSlot() {
    static DispatchLogHook hook;
    return hook;
}

void writeToStderr(const std::string& line) {
    // One write so lines from several threads do not interleave.
    std::string out = "tolvar: " + line + "\n";
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void setDispatchLogHook(DispatchLogHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

void dispatchLog(const std::string& line) {
    DispatchLogHook hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    try {
        if (hook) {
            hook(line);
            return;
        }
    } catch (...) {
        // A failing hook must not take the queue down; fall back to standard error.
    }
    writeToStderr(line);
}

void runGuarded(const std::string& label, const DispatchTask& task) {
    if (!task) return;
    try {
        task();
    } catch (const std::exception& e) {
        dispatchLog(label + ": a task failed: " + e.what());
    } catch (...) {
        dispatchLog(label + ": a task failed with an unknown exception");
    }
}

}  // namespace tolvar
