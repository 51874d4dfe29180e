#pragma once
#include <memory>

#include "platform/ProcessEndWatch.hpp"
#include "sampling/ProcessSource.hpp"

namespace tolvar {

// The live process table on Linux: /proc/PID/stat for CPU, parent, start and short name;
// /proc/PID/statm for the footprint while no swap is in use, /proc/PID/status when it is
// (the footprint then adds VmSwap); /proc/PID/io for bytes written; the process's CPU clock
// to tell whether it ran at all. Kernel threads are read from stat alone. New processes are
// found among the pids handed out since the last look (/proc/loadavg, /proc/stat); ends are
// watched through process descriptors.
class LiveProcessSource : public ProcessSource {
public:
    std::vector<pid_t> pids() override;
    std::optional<PidMark> pidMark() override;
    std::optional<std::vector<pid_t>> processesBetween(const PidMark& before, const PidMark& after,
                                                       std::size_t budget) override;
    std::optional<ProcessUsage> usage(pid_t pid, bool withSwap, UsageRefusal& refusal) override;
    std::optional<ProcessUsage> usageButMemory(pid_t pid, UsageRefusal& refusal) override;
    std::optional<std::uint64_t> writtenBytes(pid_t pid) override;
    std::optional<std::uint64_t> cpuNanos(pid_t pid) override;
    bool watchEnd(pid_t pid) override;
    void unwatchEnd(pid_t pid) override;
    std::vector<pid_t> endedWatched() override;
    bool swapInUse() override;
    std::optional<TaskMemory> taskMemory(pid_t pid) override;
    std::string executablePath(pid_t pid) override;
    std::string programName(pid_t pid) override;
    std::string shortName(pid_t pid) override;
    std::optional<pid_t> parentPid(pid_t pid) override;
    std::optional<std::uint64_t> processStart(pid_t pid) override;
    std::optional<pid_t> processGroup(pid_t pid) override;
    std::vector<std::string> commandLine(pid_t pid) override;
    std::optional<std::string> parentChain(pid_t pid, int depth) override;
    bool isListening(pid_t pid) override;
    std::uint64_t machineTime() override;
    Date now() override;
    pid_t selfPid() override;

private:
    std::unique_ptr<ProcessEndWatch> ends_;  // made at the first watch
};

}  // namespace tolvar
