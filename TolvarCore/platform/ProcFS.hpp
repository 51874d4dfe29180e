#pragma once
// Raw reads of /proc, /sys and the file-system figures. No rules here: callers decide what a
// figure means. Every function reports failure as an absent or empty result.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PidMark.hpp"

namespace tolvar::procfs {

// ---- files ---------------------------------------------------------------------------------
// Reads a whole (small, generated) file relative to a folder descriptor (AT_FDCWD for absolute
// paths). -1 on failure with errno set; otherwise the length read into `out`.
long readAt(int dirfd, const char* path, std::string& out);
std::optional<std::string> readText(const std::string& path);
// /proc/PID/<leaf>, whole.
std::optional<std::string> readProcess(pid_t pid, const char* leaf);
// The target of /proc/PID/<leaf> (exe, cwd).
std::optional<std::string> readProcessLink(pid_t pid, const char* leaf);

// An open descriptor of /proc kept for the life of the process, for openat.
int procDir();

// ---- process table -------------------------------------------------------------------------
std::vector<pid_t> listPids();

// /proc/loadavg ("0.22 1.62 3.76 1/172 29250"): the tasks alive and the pid handed out last.
struct LoadavgTasks {
    std::uint64_t tasks = 0;
    pid_t last = 0;
};
std::optional<LoadavgTasks> parseLoadavgTasks(std::string_view text);
// The "processes" line of /proc/stat: tasks ever started.
std::optional<std::uint64_t> parseForkCount(std::string_view procStat);
// Absent when a file cannot be read, or when /proc shows another pid namespace than this
// process's (its pids would not be the ones the mark counts).
std::optional<PidMark> readPidMark();
// The pids that can have been handed out between two marks, as at most two ascending ranges.
// The kernel hands pids out in a cycle, each after the last one handed out. Absent when that
// does not bound them: the cycle may have come all the way round, the limit changed, the last
// pid moved with nothing started, or more than `budget` pids would have to be looked at.
std::optional<std::vector<PidRange>> pidsHandedOut(const PidMark& before, const PidMark& after, std::size_t budget);
// Of the pids in `ranges`, those that lead a process now (not threads), ascending.
std::vector<pid_t> processLeaders(const std::vector<PidRange>& ranges);

// Fields of /proc/PID/stat that the system uses.
struct Stat {
    std::string comm;  // at most 15 bytes (a kernel worker's may be longer)
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;               // process group
    std::uint32_t flags = 0;      // the kernel's per-task flags
    std::uint64_t utime = 0;      // clock ticks
    std::uint64_t stime = 0;      // clock ticks
    std::uint64_t starttime = 0;  // clock ticks since boot
};
std::optional<Stat> parseStat(std::string_view text);
// A kernel thread: it has no memory map and writes nothing of its own.
bool isKernelThread(const Stat& stat);
// errnoOut (when given) holds the errno of a failed read.
std::optional<Stat> readStat(pid_t pid, int* errnoOut = nullptr);

// /proc/PID/statm in pages: resident and shared (file + shmem) resident pages.
struct Statm {
    std::uint64_t resident = 0;
    std::uint64_t shared = 0;
};
std::optional<Statm> parseStatm(std::string_view text);
std::optional<Statm> readStatm(pid_t pid, int* errnoOut = nullptr);

// Memory lines of /proc/PID/status, in bytes (0 when a line is missing, as for kernel threads).
struct StatusMemory {
    std::uint64_t rssAnon = 0;
    std::uint64_t vmRSS = 0;
    std::uint64_t vmSwap = 0;
};
std::optional<StatusMemory> parseStatusMemory(std::string_view text);
std::optional<StatusMemory> readStatusMemory(pid_t pid, int* errnoOut = nullptr);
// The helper's own process, and its real user.
pid_t ownPid();
uid_t ownUid();
// kill(pid, 0) succeeds: the pid exists and this process may signal it.
bool maySignal(pid_t pid);
// Gives freed heap memory back to the system (malloc_trim).
void trimHeap();
// Real uid ("Uid:" line).
std::optional<uid_t> parseUid(std::string_view status);
std::optional<uid_t> readUid(pid_t pid);

// CPU time of the whole process (every thread, ended ones too) in nanoseconds, from its CPU
// clock: one call, no file, and readable for any process. It moves whenever the process runs.
std::optional<std::uint64_t> processCpuNanos(pid_t pid);

// "write_bytes" of /proc/PID/io.
std::optional<std::uint64_t> parseWriteBytes(std::string_view text);
std::optional<std::uint64_t> readWriteBytes(pid_t pid);

long pageSize();
long clockTicksPerSecond();
// "btime" of /proc/stat, read once per process so identities stay stable while it runs.
std::optional<std::uint64_t> parseBootTime(std::string_view procStat);
std::optional<std::uint64_t> bootTime();

// Inodes of the sockets the process holds open (links "socket:[N]" in /proc/PID/fd).
std::set<std::uint64_t> socketInodes(pid_t pid);
// The files and folders the process holds open (the fd links that are paths, not sockets, pipes
// or anonymous inodes), in descriptor order. Empty when the process is gone or not readable.
std::vector<std::string> openFilePaths(pid_t pid);
// The files a maps listing (/proc/PID/maps) names, each once, in the order met: the path column of
// the lines that have one ("[heap]" and the like are not files). A path the kernel marks
// " (deleted)" keeps that ending.
std::vector<std::string> parseMappedPaths(std::string_view maps);
// The files the process has mapped into its memory; empty when it is gone or not readable.
std::vector<std::string> mappedFilePaths(pid_t pid);
// Inodes of listening TCP sockets (state 0A) in the rows of /proc/net/tcp and tcp6 as the
// process's own network namespace shows them.
std::set<std::uint64_t> parseListeningInodes(std::string_view table);
std::set<std::uint64_t> listeningInodes(pid_t pid);
// The same rows with the local port of each listening socket, by inode.
std::map<std::uint64_t, std::uint16_t> parseListeningSockets(std::string_view table);
std::map<std::uint64_t, std::uint16_t> listeningSockets(pid_t pid);

// Thread ids of a process (/proc/PID/task).
std::vector<pid_t> threadIds(pid_t pid);

// ---- system --------------------------------------------------------------------------------
struct CpuLine {
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};
std::optional<CpuLine> parseCpuLine(std::string_view procStat);
std::optional<CpuLine> readCpuLine();

// /proc/meminfo: key → bytes (values given in kB are converted).
std::map<std::string, std::uint64_t> parseMeminfo(std::string_view text);
std::optional<std::map<std::string, std::uint64_t>> readMeminfo(const std::string& path = "/proc/meminfo");
// Bytes used by zram devices (mem_used_total of /sys/block/zram*/mm_stat); 0 when none.
std::uint64_t zramUsedBytes();

// /proc/pressure/memory.
struct Pressure {
    double someAvg10 = 0;
    double fullAvg10 = 0;
};
std::optional<Pressure> parsePressure(std::string_view text);
std::optional<Pressure> readMemoryPressure(const std::string& path = "/proc/pressure/memory");

struct ThermalTrip {
    std::string type;  // "passive", "active", "hot", "critical"
    double celsius = 0;
};
struct ThermalZone {
    double celsius = 0;
    std::vector<ThermalTrip> trips;
};
std::vector<ThermalZone> readThermalZones(const std::string& root = "/sys/class/thermal");

std::optional<double> loadAverage1();
int onlineProcessors();

struct VolumeFigures {
    double availableBytes = 0;  // f_bavail × f_frsize
    double totalBytes = 0;      // f_blocks × f_frsize
};
std::optional<VolumeFigures> volumeFigures(const char* path);

// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t monotonicNanos();

}  // namespace tolvar::procfs
