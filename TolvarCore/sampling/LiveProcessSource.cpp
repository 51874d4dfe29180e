/*
 * Answers questions about live processes from Linux's /proc and the platform helpers, mostly by
 * passing the call on. The usage calls do more: both start from one read of the stat file, and the
 * full one adds memory from a second read. A process can end between any two reads, so failed
 * reads are ordinary results. The only state used here is the watch for ended processes, created
 * when first needed.
 */
#include "sampling/LiveProcessSource.hpp"

#include <cerrno>

#include "platform/ProcFS.hpp"
#include "platform/ProcessGroups.hpp"

namespace tolvar {

std::vector<pid_t> LiveProcessSource::pids() { return procfs::listPids(); }

std::optional<PidMark> LiveProcessSource::pidMark() { return procfs::readPidMark(); }

std::optional<std::vector<pid_t>> LiveProcessSource::processesBetween(const PidMark& before, const PidMark& after,
                                                                      std::size_t budget) {
    auto ranges = procfs::pidsHandedOut(before, after, budget);
    // Absent, not an empty list: the caller can tell "could not be worked out" from "no new
    // processes".
    if (!ranges) return std::nullopt;
    return procfs::processLeaders(*ranges);
}

namespace {

// What /proc/PID/stat tells; memory is read apart.
std::optional<ProcessUsage> fromStat(pid_t pid, UsageRefusal& refusal) {
    int err = 0;
    auto stat = procfs::readStat(pid, &err);
    if (!stat) {
        // Tells a process that may not be read from one that failed otherwise, for example because
        // it has ended. The flag is written only on failure, so it means something only when the
        // result is absent.
        refusal.denied = err == EPERM || err == EACCES;
        return std::nullopt;
    }
    ProcessUsage u;
    // User plus kernel time, in clock ticks since the process started; a rate needs the difference
    // of two readings.
    u.cpuTicks = stat->utime + stat->stime;
    // Process ids are reused, so the start time is what tells a later process with the same id
    // apart.
    u.startTicks = stat->starttime;
    u.parent = stat->ppid;
    u.shortName = std::move(stat->comm);
    // On Linux "R" covers waiting for a processor as well as being on one.
    u.running = stat->state == 'R';
    // Nothing to read in statm or status: a kernel thread has no memory map.
    u.kernelThread = procfs::isKernelThread(*stat);
    return u;
}

}  // namespace

std::optional<ProcessUsage> LiveProcessSource::usageButMemory(pid_t pid, UsageRefusal& refusal) {
    return fromStat(pid, refusal);
}

std::optional<ProcessUsage> LiveProcessSource::usage(pid_t pid, bool withSwap, UsageRefusal& refusal) {
    auto stat = fromStat(pid, refusal);
    // A kernel thread is returned as a success with its memory fields left at their defaults.
    if (!stat || stat->kernelThread) return stat;
    // A reference into the optional, so the fields set below are part of what is returned.
    ProcessUsage& u = *stat;
    int err = 0;
    if (withSwap) {
        auto status = procfs::readStatusMemory(pid, &err);
        if (!status) {
            refusal.denied = err == EPERM || err == EACCES;
            // The stat figures already read are dropped too, so no usage is returned with its
            // memory missing.
            return std::nullopt;
        }
        // Swapped pages are counted in, so a process does not seem to shrink when it is swapped
        // out: 300 MB resident and 50 MB swapped give 350 MB.
        u.footprintBytes = static_cast<double>(status->rssAnon + status->vmSwap);
        u.residentBytes = static_cast<double>(status->vmRSS);
        u.swappedBytes = static_cast<double>(status->vmSwap);
    } else {
        // Without swap in use, statm alone gives the anonymous resident pages (resident − shared),
        // at a fraction of what status costs the kernel to write.
        auto statm = procfs::readStatm(pid, &err);
        if (!statm) {
            refusal.denied = err == EPERM || err == EACCES;
            return std::nullopt;
        }
        double page = static_cast<double>(procfs::pageSize());
        // With pages of 4096 bytes, 1000 resident and 400 shared give 600 × 4096 = 2,457,600
        // bytes. The comparison yields 0 where a subtraction would go below zero.
        u.footprintBytes =
            statm->resident > statm->shared ? static_cast<double>(statm->resident - statm->shared) * page : 0;
        u.residentBytes = static_cast<double>(statm->resident) * page;
    }
    return stat;
}

std::optional<std::uint64_t> LiveProcessSource::writtenBytes(pid_t pid) { return procfs::readWriteBytes(pid); }
std::optional<std::uint64_t> LiveProcessSource::cpuNanos(pid_t pid) { return procfs::processCpuNanos(pid); }

bool LiveProcessSource::watchEnd(pid_t pid) {
    // Made on the first watch; unwatchEnd and endedWatched do nothing or return an empty list
    // until then.
    if (!ends_) ends_ = std::make_unique<ProcessEndWatch>();
    return ends_->watch(pid);
}

void LiveProcessSource::unwatchEnd(pid_t pid) {
    if (ends_) ends_->unwatch(pid);
}

std::vector<pid_t> LiveProcessSource::endedWatched() { return ends_ ? ends_->ended() : std::vector<pid_t>{}; }

bool LiveProcessSource::swapInUse() {
    auto info = procfs::readMeminfo();
    if (!info) return true;  // unknown: count swap rather than miss it
    auto total = info->find("SwapTotal");
    auto free = info->find("SwapFree");
    if (total == info->end() || free == info->end()) return true;
    // A machine without swap has 0 for both, which gives false.
    return total->second > free->second;
}

// The "tolvar::" here and below is needed: without it the name would find this member function,
// which would call itself without end.
std::optional<TaskMemory> LiveProcessSource::taskMemory(pid_t pid) { return tolvar::taskMemory(pid); }
std::string LiveProcessSource::executablePath(pid_t pid) { return tolvar::executablePath(pid); }
std::string LiveProcessSource::programName(pid_t pid) { return tolvar::programName(pid); }
std::string LiveProcessSource::shortName(pid_t pid) { return tolvar::processShortName(pid); }
std::optional<pid_t> LiveProcessSource::parentPid(pid_t pid) { return tolvar::parentPid(pid); }
std::optional<std::uint64_t> LiveProcessSource::processStart(pid_t pid) { return tolvar::processStart(pid); }
std::optional<pid_t> LiveProcessSource::processGroup(pid_t pid) { return ProcessGroups::groupOf(pid); }
std::vector<std::string> LiveProcessSource::commandLine(pid_t pid) { return tolvar::commandLine(pid); }
std::optional<std::string> LiveProcessSource::parentChain(pid_t pid, int depth) {
    return tolvar::parentChain(pid, depth);
}
bool LiveProcessSource::isListening(pid_t pid) { return tolvar::isListening(pid); }
// For measuring spans, as this clock does not jump when the calendar time from now() is set.
std::uint64_t LiveProcessSource::machineTime() { return procfs::monotonicNanos(); }
Date LiveProcessSource::now() { return Date::now(); }
pid_t LiveProcessSource::selfPid() { return procfs::ownPid(); }

}  // namespace tolvar
