#pragma once
// Single facts about one process, read straight from the kernel. Stateless; every failure is
// an empty or absent answer (a process can end between two calls, others' processes may be
// unreadable). A process's identity is its pid together with its start in whole seconds.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// Every process id, positive only, in the kernel's order.
std::vector<pid_t> allPids();
// Processes whose kernel short name equals `name` (compared on the kernel's 15-byte form).
std::vector<pid_t> pids(std::string_view named);

// Argument list, argv[0] first; empty when unreadable.
std::vector<std::string> commandLine(pid_t pid);
// Environment; a later key replaces an earlier one; empty when unreadable.
std::map<std::string, std::string> processEnvironment(pid_t pid);
// Working folder; absent when unreadable or empty.
std::optional<std::string> currentDirectory(pid_t pid);
// Parent pid; absent when unreadable or when the parent is 0 or 1.
std::optional<pid_t> parentPid(pid_t pid);
// Start in whole seconds since 1970; absent when unreadable.
std::optional<std::uint64_t> processStart(pid_t pid);
// Starts of the given pids; unreadable ones are left out, a repeated pid keeps its first entry.
std::map<pid_t, std::uint64_t> withStarts(const std::vector<pid_t>& pids);
// True while the same process (pid and start) still runs. A zombie has ended; another user's
// process counts as not running.
bool stillRunning(pid_t pid, std::uint64_t started);

// Executable path; empty when unreadable.
std::string executablePath(pid_t pid);
// The kernel's short name (at most 15 bytes on Linux); empty when unreadable.
std::string processShortName(pid_t pid);

// An app's program: inside an app bundle (".app/", not counting Python frameworks), or started
// by one of the user's desktop entries (the program itself, or one in the app's own folder; see
// DesktopApps).
bool isAppPath(std::string_view path);
bool isAppProcess(pid_t pid);

// Display name: the app a process belongs to, or the script an interpreter runs
// ("python3 (pip)", "node (server.js)", "Editor (Editor Helper)"); empty when unreadable.
std::string programName(pid_t pid);
// The same rule over given facts; `arguments` is asked only for interpreters.
std::string programNameFrom(std::string_view shortName, std::string_view path,
                            const std::function<std::vector<std::string>()>& arguments);
// What an interpreter runs, from its argument list; absent when nothing is found.
std::optional<std::string> scriptName(const std::vector<std::string>& arguments);

// Memory a process holds outside its resident pages: swapped out ("compressed") and in the
// graphics system (0 on Linux). GB of 2^30 bytes.
struct TaskMemory {
    double compressedGB = 0;
    double gpuGB = 0;
    bool operator==(const TaskMemory&) const = default;
};
std::optional<TaskMemory> taskMemory(pid_t pid);

// Names of the nearest ancestors, nearest first, joined with " ← "; repeated and empty names
// are skipped without counting. Absent when none was found.
std::optional<std::string> parentChain(pid_t pid, int depth);
// True when the process holds a listening TCP socket (IPv4 or IPv6).
bool isListening(pid_t pid);

// Parsers of the kernel's NUL-separated blocks (exposed for tests).
std::vector<std::string> parseCommandLine(std::string_view bytes);
std::map<std::string, std::string> parseEnvironment(std::string_view bytes);

}  // namespace tolvar
