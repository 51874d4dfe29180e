/*
 * Starts real programs for tests and waits on what they do. startProgram forks, lets the caller's
 * hook set up the child, executes the program and reports a failed start through a pipe; the
 * ChildProcess constructor builds on it with a clean signal mask, files for the output and a
 * changed environment. From then on running() is where a child's end is noticed and its status
 * kept, and signal(), waitExit() and the destructor rely on that state. The waits share one
 * polling loop, and the /proc readers share slurp().
 */
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tolvar::test {

pid_t startProgram(const std::vector<std::string>& argv, const std::function<bool()>& prepare, char* const* envp) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A close-on-exec pipe: it closes without a word when the child has become the new program
    // (so a test never sees the forked copy of itself under the child's pid), and carries the
    // failed step and its errno otherwise.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since the close calls may overwrite errno.
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
        ::close(report[0]);
        int failure[2] = {0, 0};  // step (1 setting up, 2 executing), errno
        if (!prepare()) {
            failure[0] = 1;
        } else {
            if (envp)
                execve(args[0], args.data(), envp);
            else
                execv(args[0], args.data());
            failure[0] = 2;
        }
        // For a failed setup this is the errno the hook left behind, so nothing may run between
        // the failure and this line.
        failure[1] = errno;
        while (::write(report[1], failure, sizeof failure) < 0 && errno == EINTR) {
        }
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed a second time.
        _exit(127);
    }
    ::close(report[1]);
    int failure[2] = {0, 0};
    ssize_t n;
    while ((n = ::read(report[0], failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // End of file means that exec closed the child's copy of the write end. The parent had to
    // close its own copy before reading, or this read would never end.
    if (n == 0) return pid;
    int status = 0;
    // The child exits right after its report, so this wait is short and leaves no zombie.
    waitpid(pid, &status, 0);
    const char* step = failure[0] == 1 ? "could not set up the child for " : "could not start ";
    throw std::runtime_error(step + argv[0] + ": " +
                             (n == sizeof failure ? std::strerror(failure[1]) : "no reason given"));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& stdoutPath, const std::string& stderrPath) {
    // All of this runs in the child, so the test's own descriptors and environment stay as they
    // were. No envp is passed, so the program gets the environment as changed here.
    pid_ = startProgram(argv, [&] {
        // A fresh signal mask: the test process may have blocked signals for its own sources.
        sigset_t none;
        sigemptyset(&none);
        // A signal mask survives exec, so the program would otherwise start with the test's
        // blocked signals.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = open("/dev/null", O_RDONLY);
        int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Append mode lets both outputs name the same file without overwriting each other.
        int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || err < 0) return false;
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) return false;
        for (const auto& [k, v] : env) {
            // The marker is one NUL byte, which no real environment value can hold, so an empty
            // value still sets the variable.
            if (v == unset) {
                if (unsetenv(k.c_str()) != 0) return false;
            } else if (setenv(k.c_str(), v.c_str(), 1) != 0) {
                return false;
            }
        }
        return true;
    });
}

ChildProcess::~ChildProcess() {
    // Without a status the child has not been reaped, so its pid cannot have passed to another
    // process and the kill reaches the right one.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
}

bool ChildProcess::running() {
    if (status_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // waitpid hands out the status once, so it is kept here and later calls return early. An
        // exit with 3 gives 3, an end by SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig) {
    // Asking running() first reaps a child that has ended, so no signal goes to a pid that may
    // have been reused.
    if (running()) ::kill(pid_, sig);
}

namespace {

bool pollUntil(const std::function<bool()>& condition, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        // Tested before the clock, so the condition is asked at least once even for zero seconds,
        // and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::optional<int> ChildProcess::waitExit(double seconds) {
    // The result is not needed: running() fills status_ when it sees the end. This calls pollUntil
    // directly because waitFor would stretch a wait of 2 s to 180 s.
    pollUntil([this] { return !running(); }, seconds);
    return status_;
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    return pollUntil(condition, std::max(seconds, patience));
}

bool waitWatching(const std::string& home, const std::function<bool()>& condition, double seconds) {
    const std::string flag = home + "/watching";
    return waitFor(
        [&] {
            // Opening for append creates a missing flag but does not touch the time of an existing
            // one, so utime follows on each poll.
            std::ofstream(flag, std::ios::app).close();
            ::utime(flag.c_str(), nullptr);
            return condition();
        },
        seconds);
}

std::uint64_t bytesReadSoFar() {
    std::string io = slurp("/proc/self/io");
    auto at = io.find("rchar: ");
    // The label is 7 characters long, so the number starts at at + 7, and stoull stops at the
    // line's end.
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

int niceOf(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or a ')', so only the last
    // one ends it. Two characters on, the state begins.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -100;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (the state); the nice value is field 19.
    for (int i = 3; i <= 19; ++i) rest >> field;
    return std::stoi(field);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // When the file could not be opened nothing is inserted, and the result is an empty string.
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace tolvar::test
