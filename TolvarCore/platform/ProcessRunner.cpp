#include "platform/ProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace tolvar {

namespace {

using Clock = std::chrono::steady_clock;

// Longer limits are treated as this one, so the deadline arithmetic cannot overflow.
constexpr double longestLimit = 1e9;
constexpr size_t readChunk = 65536;
// How much one wake-up reads before the loop looks at the deadline and the child again.
constexpr size_t readBudgetPerWake = size_t(1) << 20;

Clock::time_point deadlineAfter(double seconds) {
    if (!(seconds > 0)) return Clock::now();  // 0, negative and NaN all end the program at once
    seconds = std::min(seconds, longestLimit);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

timespec until(Clock::time_point deadline) {
    auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
    return timespec{static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Keeps the pipe's descriptors off 0..2 so the child's set-up of its standard descriptors can
// never overwrite one of them (a parent started with a closed standard descriptor would hand the
// pipe that number).
int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool reap(pid_t pid, int& wstatus) {
    for (;;) {
        pid_t r = ::waitpid(pid, &wstatus, 0);
        if (r == pid) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;  // ECHILD: someone else reaped it (SIGCHLD ignored, or a waitpid(-1) elsewhere)
    }
}

// True when the pidfd reports the exit within the time given.
bool waitForExit(int pidfd, double seconds) {
    auto deadline = deadlineAfter(seconds);
    for (;;) {
        if (Clock::now() >= deadline) return false;
        pollfd p{pidfd, POLLIN, 0};
        timespec ts = until(deadline);
        int rc = ::ppoll(&p, 1, &ts, nullptr);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

enum class PipeRead { wouldBlock, endOfFile, full, budgetUsed };

// Reads what the pipe holds now, up to `budget` bytes, so that a writer faster than this loop
// cannot keep it from its deadline. Output past `cap` is cut off and reported as full.
PipeRead readAvailable(int fd, std::string& out, size_t cap, size_t budget) {
    char buffer[readChunk];
    size_t taken = 0;
    while (taken < budget) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            out.append(buffer, static_cast<size_t>(n));
            if (out.size() > cap) {
                out.resize(cap);
                return PipeRead::full;
            }
            continue;
        }
        if (n == 0) return PipeRead::endOfFile;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeRead::wouldBlock;
        return PipeRead::endOfFile;  // any other error: nothing more will come from this pipe
    }
    return PipeRead::budgetUsed;
}

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The argument and environment vectors as C arrays pointing into strings that outlive the spawn.
struct SpawnTexts {
    std::vector<char*> argv;
    std::vector<std::string> envStorage;
    std::vector<char*> envp;
    bool valid = true;

    explicit SpawnTexts(const ProcessRunner::Request& r) {
        // Only a full path: a bare name would run whatever lies in the current folder.
        if (r.program.empty() || r.program[0] != '/' || holdsNul(r.program)) valid = false;
        argv.reserve(r.arguments.size() + 2);
        argv.push_back(const_cast<char*>(r.program.c_str()));
        for (const auto& a : r.arguments) {
            if (holdsNul(a)) valid = false;
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (r.environment) {
            envStorage.reserve(r.environment->size());
            for (const auto& [key, value] : *r.environment) {
                // A name with "=" or a NUL anywhere would reach the child as some other variable.
                if (key.empty() || key.find('=') != std::string::npos || holdsNul(key) || holdsNul(value))
                    valid = false;
                envStorage.push_back(key + "=" + value);
            }
            envp.reserve(envStorage.size() + 1);
            for (auto& e : envStorage) envp.push_back(e.data());
            envp.push_back(nullptr);
        }
    }

    char* const* environment() const { return envp.empty() ? environ : const_cast<char* const*>(envp.data()); }
};

// File actions and attributes, freed in every outcome.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    SpawnSetup(int writeEnd, ProcessRunner::Input input, int inputFd, bool errorsToOutput, int programFd) {
        if (::posix_spawn_file_actions_init(&actions) != 0) return;
        if (::posix_spawnattr_init(&attributes) != 0) {
            ::posix_spawn_file_actions_destroy(&actions);
            return;
        }
        int rc = 0;
        // A caller whose own standard input is closed passes on the null device instead of a
        // hole that the child's first open would fill.
        bool inputIsNull = input == ProcessRunner::Input::nullDevice || ::fcntl(0, F_GETFD) == -1;
        if (inputFd >= 0)
            rc |= ::posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
        else if (inputIsNull)
            rc |= ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        rc |= ::posix_spawn_file_actions_adddup2(&actions, writeEnd, 1);
        if (errorsToOutput)
            rc |= ::posix_spawn_file_actions_adddup2(&actions, writeEnd, 2);
        else
            rc |= ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A program given as a descriptor is run as the child's own descriptor 3 (a copy of it
        // without close-on-exec, which the exec needs); a descriptor that is already 3 would keep
        // its close-on-exec flag through the copy, so the caller's must lie above it.
        int firstClosed = 3;
        if (programFd > 3) {
            rc |= ::posix_spawn_file_actions_adddup2(&actions, programFd, 3);
            firstClosed = 4;
        } else if (programFd >= 0) {
            rc |= EINVAL;
        }
        // Whatever another thread opened without close-on-exec stays out of the child too.
        rc |= ::posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);

        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        rc |= ::posix_spawnattr_setsigmask(&attributes, &none);
        rc |= ::posix_spawnattr_setsigdefault(&attributes, &all);
        rc |= ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ready = rc == 0;
        if (!ready) release();
    }
    ~SpawnSetup() {
        if (ready) release();
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

private:
    void release() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
};

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void describeStatus(int wstatus, ProcessRunner::Outcome& o) {
    if (WIFEXITED(wstatus)) {
        o.end = ProcessRunner::End::exited;
        o.status = WEXITSTATUS(wstatus);
    } else {
        o.end = ProcessRunner::End::signalled;
        o.status = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
}

}  // namespace

int ProcessRunner::openOwnExecutable() {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

std::string ProcessRunner::ownExecutablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

ProcessRunner::Outcome ProcessRunner::run(const Request& request) {
    Outcome outcome;
    SpawnTexts texts(request);
    if (!texts.valid) return outcome;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return outcome;
    int readEnd = aboveStandardDescriptors(ends[0]);
    int writeEnd = aboveStandardDescriptors(ends[1]);
    if (readEnd < 0 || writeEnd < 0) {
        closeIfOpen(readEnd);
        closeIfOpen(writeEnd);
        return outcome;
    }

    pid_t pid = 0;
    int spawnError;
    {
        SpawnSetup setup(writeEnd, request.input, request.inputFd, request.errorsToOutput, request.programFd);
        // The path is resolved in the child, after its descriptors are set up.
        const char* path = request.programFd >= 0 ? "/proc/self/fd/3" : request.program.c_str();
        spawnError = setup.ready ? ::posix_spawn(&pid, path, &setup.actions, &setup.attributes, texts.argv.data(),
                                                 texts.environment())
                                 : EINVAL;
    }
    // Only the child may hold the write end, so the pipe ends when the child's side closes.
    closeIfOpen(writeEnd);
    if (spawnError != 0) {
        closeIfOpen(readEnd);
        return outcome;
    }
    outcome.pid = pid;

    int pidfd = pidfdOpen(pid);
    int flags = ::fcntl(readEnd, F_GETFL);
    if (pidfd < 0 || flags < 0 || ::fcntl(readEnd, F_SETFL, flags | O_NONBLOCK) != 0) {
        // A child that cannot be watched is not left running.
        ::kill(pid, SIGKILL);
        int ws;
        reap(pid, ws);
        closeIfOpen(pidfd);
        closeIfOpen(readEnd);
        return outcome;
    }
    int capacity = ::fcntl(readEnd, F_GETPIPE_SZ);
    const size_t pipeCapacity = capacity > 0 ? static_cast<size_t>(capacity) : readBudgetPerWake;
    const size_t cap = request.maxOutputBytes;

    const auto deadline = deadlineAfter(request.timeout);
    bool exited = false, outputDone = false, timedOut = false, tooMuch = false;
    std::string& out = outcome.output;

    while (!(exited && outputDone)) {
        if (Clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        int pipeSlot = -1, childSlot = -1;
        if (!outputDone) {
            pipeSlot = static_cast<int>(count);
            watched[count++] = pollfd{readEnd, POLLIN, 0};
        }
        if (!exited) {
            childSlot = static_cast<int>(count);
            watched[count++] = pollfd{pidfd, POLLIN, 0};
        }
        timespec ts = until(deadline);
        int rc = ::ppoll(watched, count, &ts, nullptr);
        if (rc < 0 && errno != EINTR) {
            timedOut = true;
            break;
        }
        if (rc <= 0) continue;  // interrupted, or the deadline: the check above decides

        if (pipeSlot >= 0 && watched[pipeSlot].revents != 0) {
            PipeRead r = readAvailable(readEnd, out, cap, readBudgetPerWake);
            if (r == PipeRead::full) {
                tooMuch = true;
                break;
            }
            if (r == PipeRead::endOfFile) outputDone = true;
        }
        if (childSlot >= 0 && watched[childSlot].revents != 0) {
            exited = true;
            if (!outputDone) {
                // All the child wrote is in the pipe by now, at most one pipe's worth. Anything
                // past that comes from a descendant after the exit and is not waited for.
                if (readAvailable(readEnd, out, cap, pipeCapacity) == PipeRead::full) {
                    tooMuch = true;
                    break;
                }
                outputDone = true;
            }
        }
    }

    int wstatus = 0;
    if (timedOut || tooMuch) {
        // What the pipe holds at the deadline counts as read so far.
        if (timedOut && !outputDone) readAvailable(readEnd, out, cap, pipeCapacity);
        if (!exited) {
            ::kill(pid, SIGTERM);
            if (!waitForExit(pidfd, request.killAfter)) ::kill(pid, SIGKILL);
        }
        bool reaped = reap(pid, wstatus);
        outcome.end = timedOut ? End::timedOut : End::outputTooLarge;
        outcome.status = reaped && WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : (reaped ? WEXITSTATUS(wstatus) : 0);
    } else {
        if (reap(pid, wstatus))
            describeStatus(wstatus, outcome);
        else
            outcome.end = End::signalled;
    }
    closeIfOpen(pidfd);
    closeIfOpen(readEnd);
    return outcome;
}

EnvironmentMap ProcessRunner::currentEnvironment() {
    EnvironmentMap map;
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* eq = std::strchr(entry, '=');
        if (!eq || eq == entry) continue;
        map.emplace(std::string(entry, eq), std::string(eq + 1));
    }
    return map;
}

}  // namespace tolvar
