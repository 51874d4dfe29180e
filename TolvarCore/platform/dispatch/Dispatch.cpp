#include "platform/dispatch/Dispatch.hpp"

#include <unistd.h>

#include <exception>
#include <mutex>

#include "platform/FileIO.hpp"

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
    (void)writeAll(STDERR_FILENO, "tolvar: " + line + "\n");  // a closed stderr: nowhere else to say it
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
