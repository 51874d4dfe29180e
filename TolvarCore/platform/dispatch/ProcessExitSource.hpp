#pragma once
#include "platform/dispatch/DispatchSource.hpp"

namespace tolvar {

// Fires once, on its serial queue, when the process ends (through a pidfd), then cancels itself.
// A process that is already gone (no such pid) fires as soon as the source is resumed. It does not
// reap: the parent of a child still calls waitpid (an unreaped child counts as ended here).
class ProcessExitSource : public DispatchSource {
public:
    ProcessExitSource(SerialQueue& queue, int pid);
    ~ProcessExitSource() override;

    void setHandler(DispatchTask handler);
    int pid() const { return pid_; }
    // False when the process cannot be watched (pid <= 0, no pidfd support, out of fds): never fires.
    bool isValid() const { return valid_; }

private:
    struct Handler;
    std::shared_ptr<Handler> handler_;
    int pid_;
    bool valid_ = false;
};

}  // namespace tolvar
