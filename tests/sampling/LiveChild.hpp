#pragma once
// A real child process for tests: started with exact arguments, environment and working
// folder, stopped and reaped when the fixture ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.hpp"

namespace tolvar::test {

class LiveChild {
public:
    // Runs `argv[0]` by its full path. When `readyPipe` is set, the child's standard output is a
    // pipe and the constructor waits for its first line ("ready"). Throws when the program cannot
    // be started (see startProgram), so the test ends at once.
    LiveChild(std::vector<std::string> argv, std::vector<std::string> env = {}, std::string cwd = {},
              bool readyPipe = false) {
        int fds[2] = {-1, -1};
        if (readyPipe && pipe2(fds, O_CLOEXEC) != 0) std::abort();
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        auto prepare = [&] {
            if (readyPipe && dup2(fds[1], 1) < 0) return false;
            return cwd.empty() || chdir(cwd.c_str()) == 0;
        };
        try {
            pid_ = startProgram(argv, prepare, envp.data());
        } catch (...) {
            if (readyPipe) {
                close(fds[0]);
                close(fds[1]);
            }
            throw;
        }
        if (readyPipe) {
            close(fds[1]);
            char c = 0;
            while (read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
            close(fds[0]);
        }
    }
    ~LiveChild() { stop(); }
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& firstLine() const { return line_; }

    // Ends the child and reaps it, so its pid is free and nothing of it is left.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string line_;
};

inline const char* pythonPath() { return "/usr/bin/python3"; }

}  // namespace tolvar::test
