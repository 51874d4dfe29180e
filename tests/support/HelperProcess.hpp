#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.hpp"

namespace tolvar::test {

// The real tolvar binary as the helper of a temp home folder, with no menu. It is asked to stop
// (SIGTERM) when the object goes, and must then end with status 0.
class HelperProcess {
public:
    // Starts it and waits until it logged "Tolvar started" once more (a test failure otherwise).
    // `env` wins over the defaults (a temp HOME the same as the home folder, no menu, no session bus
    // and no display). `binary` is the program started (the built one unless a test copied it).
    explicit HelperProcess(std::string home, const std::map<std::string, std::string>& env = {},
                           const std::string& binary = TOLVAR_BINARY);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool started() const { return started_; }
    // Sends the signal and gives how it ended (its exit status, or 128 + the signal that ended
    // it); the object then has nothing left to stop.
    std::optional<int> end(int signal);
    pid_t pid() const { return child_->pid(); }

    // "logs/events.log" as it is now.
    std::string events() const;
    bool logged(const std::string& text) const;
    // How many times the text is in the log.
    size_t count(const std::string& text) const;
    // Leaves a request file with the requester "a test": written aside and renamed in, as the
    // command-line tool does.
    void ask(const std::string& name) const;

private:
    std::string home_;
    std::unique_ptr<ChildProcess> child_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace tolvar::test
