#pragma once
#include <mutex>

#include "platform/ProcessControl.hpp"

namespace tolvar {

// Acts on the processes of this machine. Identity: /proc/PID/stat's start (with the boot time)
// in whole seconds; owner: the real uid of /proc/PID/status against the helper's. Signals go
// through a pidfd opened before the identity check, so a pid taken by another process after
// the check is never hit. Background is nice 19 plus the idle I/O class on every thread.
class LiveProcessControl : public ProcessControl {
public:
    std::optional<ProcessRef> identify(pid_t pid) override;
    Outcome check(const ProcessRef& process) override;
    Outcome mayRestore() override;
    Outcome setBackground(const ProcessRef& process, bool on) override;
    std::vector<SlowedProcess> slowed() override;
    void adopt(const std::vector<SlowedProcess>& earlier) override;
    Outcome terminate(const ProcessRef& process) override;
    Outcome kill(const ProcessRef& process) override;
    Outcome signalGroup(pid_t group, const std::vector<ProcessRef>& members, int signal) override;

private:
    Outcome slow(const ProcessRef& process);
    Outcome restore(const ProcessRef& process);
    Outcome send(const ProcessRef& process, int signal);

    std::mutex lock_;
    std::optional<bool> canRestore_;  // probed on first use
    std::map<pid_t, SlowedProcess> slowed_;
};

// True while the process runs at nice 19 in the idle I/O class.
bool isBackground(pid_t pid);
// Takes the helper's own process out of the background band, which the control never acts on;
// true when it is out of it afterwards.
bool leaveBackgroundOwn();

}  // namespace tolvar
