#pragma once
// Raw scheduling and I/O priorities of single threads, and the helper's own permissions.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvar::priority {

enum : int { ioClassNone = 0, ioClassRealtime = 1, ioClassBestEffort = 2, ioClassIdle = 3 };

std::optional<int> niceOf(pid_t tid);
bool setNice(pid_t tid, int value);

// The kernel's ioprio value (class << 13 | level).
std::optional<int> ioPriorityOf(pid_t tid);
bool setIoPriority(pid_t tid, int value);
int ioValue(int ioClass, int level);
int ioClassOf(int value);
int ioLevelOf(int value);

// Effective capabilities of this process.
bool hasCapability(int capability);
bool hasCapSysNice();
bool hasCapSysAdmin();

// Soft RLIMIT_NICE of a process (the lowest nice it may be given back is 20 − limit).
std::optional<std::uint64_t> niceLimitOf(pid_t pid);
// The "Max nice priority" soft limit in the text of /proc/PID/limits.
std::optional<std::uint64_t> parseNiceLimit(std::string_view limits);
std::optional<std::uint64_t> ownNiceLimit();

}  // namespace tolvar::priority
