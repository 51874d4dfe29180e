#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/PidMark.hpp"
#include "sampling/KnownTools.hpp"
#include "sampling/ProcessFacts.hpp"
#include "sampling/Program.hpp"
#include "sampling/SessionChild.hpp"

namespace tolvar {

struct Config;
class ProcessSource;

// One process measured by a pass.
struct PassRow {
    pid_t pid = 0;
    double gb = 0;   // footprint, GB of 2^30 bytes
    double cpu = 0;  // per cent of one core since the previous pass
    bool operator==(const PassRow&) const = default;
};

struct ScanResult {
    std::vector<Program> memory;  // biggest first, at most limit
    std::vector<Program> cpu;     // busiest (≥ 1 %) first, at most limit
    std::vector<Program> big;     // every program of at least bigGB, biggest first
};

struct ScanLists {
    std::vector<Program> memory;
    std::vector<Program> cpu;
};

struct Writer {
    std::string name;
    double gb = 0;
    bool operator==(const Writer&) const = default;
};

struct ProcessIdentity {
    std::string name;
    std::optional<KnownTool> tool;
    bool isApp = false;
};

struct SessionOwner {
    pid_t pid = 0;
    std::string name;
    std::uint64_t start = 0;
};

struct SessionChildren {
    std::vector<SessionChild> children;
    std::set<pid_t> liveSessions;
};

// The helper's view of every process, refreshed once per reading round. Not thread-safe:
// used on the helper's brain queue only.
class ProcessScanner {
public:
    ProcessScanner();  // live process table
    explicit ProcessScanner(std::shared_ptr<ProcessSource> source);
    ~ProcessScanner();
    ProcessScanner(const ProcessScanner&) = delete;
    ProcessScanner& operator=(const ProcessScanner&) = delete;

    // The process table it reads, for others that read the same one.
    const std::shared_ptr<ProcessSource>& source() const { return source_; }

    // One pass over all processes.
    ScanResult scanAll(int limit, double bigGB);
    ScanLists scan(int limit);

    // Programs that wrote at least minGB since the last call, most first; empties the tally.
    std::vector<Writer> takeWriters(int limit, double minGB);

    const std::vector<PassRow>& lastPass() const { return lastRows_; }
    const std::set<std::string>& busyNames() const { return busyNames_; }
    const std::map<pid_t, double>& swapped() const { return swapped_; }
    const std::map<pid_t, double>& gpu() const { return gpu_; }
    int passes() const { return passes_; }

    // Known developer tools among the last pass's processes of at least minGB.
    std::vector<std::pair<Program, KnownTool>> knownTools(double minGB);
    // What a process is; cached per process.
    const ProcessIdentity& identity(pid_t pid);
    // The kernel's short name; cached per process.
    std::string shortName(pid_t pid);
    std::optional<pid_t> parent(pid_t pid);
    // The process's arguments as they are now; empty when they cannot be read. Read again only
    // when the process has run since they were last read (only a running process can exec or
    // rewrite them), where the source tells its CPU time.
    std::vector<std::string> commandLine(pid_t pid);
    // Pids of the last pass whose short name passes the test, in pass order.
    std::vector<pid_t> pids(const std::function<bool(const std::string&)>& where);
    // Children of coding-agent sessions in the last pass, and the sessions still running.
    SessionChildren sessionChildren(const Config& config);

    // A pass row as a Program (name, app flag and ancestors filled from the caches).
    Program program(const PassRow& row);
    // The coding-agent session a process descends from; cached per process.
    std::optional<SessionOwner> sessionOwner(pid_t pid, int depth = 0);

private:
    // What the last pass read of one process.
    struct Track {
        std::uint64_t cpu = 0;         // CPU time in clock ticks
        std::uint64_t startTicks = 0;  // tells a reused pid apart
        std::optional<std::uint64_t> written;
        std::optional<std::uint64_t> cpuNanos;  // when the write counter was read or carried
        pid_t parent = 0;
        std::string shortName;
        bool kernelThread = false;
        double footprintBytes = 0;
        std::optional<std::uint64_t> memoryAt;  // CPU time just before the footprint was read
        std::optional<std::uint64_t> statAt;    // CPU time just before stat was read
        bool running = false;                   // on a processor, or waiting for one, then
        int pass = 0;                           // the pass that last met it
        bool fresh = false;                     // first met in that pass (or another process now)
        std::optional<std::uint64_t> ranTo;     // its CPU time when last read, in nanoseconds
        std::uint64_t at = 0;                   // machine time of the pass that last read it
        int readPass = 0;                       // that pass
        int quiet = 0;                          // reads in a row its CPU time had not moved
        bool watched = false;                   // its end is watched
    };
    struct SessionFinding {
        std::uint64_t start = 0;
        std::optional<SessionChild> child;
        std::uint64_t sessionStart = 0;
    };
    struct Listening {
        Date at;
        bool on = false;
    };
    struct Arguments {
        std::uint64_t cpuNanos = 0;  // the process's CPU time just before they were read
        std::vector<std::string> words;
    };

    // Another process now holds a pid the caches know: drop everything known of the old one.
    void forget(pid_t pid);
    std::optional<SessionOwner> findOwner(pid_t pid, int depth, bool& definitive);

    std::shared_ptr<ProcessSource> source_;
    pid_t self_ = 0;

    // The pids of this pass: those found last pass and those handed out since (also given
    // apart, as `born`), or every one (then `listedAll`).
    std::vector<pid_t> processList(int pass, bool& listedAll, std::vector<pid_t>& born);

    std::unordered_map<pid_t, Track> track_;  // the last pass's measurements (CPU, writes, start)
    std::optional<PidMark> mark_;             // taken before the last pass's pids were known
    std::vector<pid_t> present_;              // the last pass's pids that were there, ascending
    std::uint64_t lastAt_ = 0;
    double timebase_ = 1;
    double cpuTimebase_ = 1;
    std::set<pid_t> denied_;
    std::set<pid_t> ioRefused_;
    int passes_ = 0;
    std::vector<std::pair<std::string, std::uint64_t>> written_;  // per program name, first seen first
    std::set<std::string> busyNames_;
    std::vector<PassRow> lastRows_;
    std::map<pid_t, double> swapped_;
    std::map<pid_t, double> gpu_;
    std::unordered_map<pid_t, std::optional<pid_t>> parentOf_;
    std::unordered_map<pid_t, ProcessIdentity> toolOf_;
    std::unordered_map<pid_t, SessionFinding> sessionOf_;
    std::unordered_map<pid_t, std::optional<SessionOwner>> ownerOf_;
    std::unordered_map<pid_t, Listening> listening_;
    std::unordered_map<pid_t, std::string> shortNames_;
    std::unordered_map<pid_t, std::string> startedBy_;
    std::unordered_map<pid_t, Arguments> arguments_;
};

}  // namespace tolvar
