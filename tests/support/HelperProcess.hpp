#pragma once
#include <map>
#include <memory>
#include <string>

#include "ChildProcess.hpp"

namespace tolvar::test {

// The real tolvar binary as the helper of a temp home folder, with no menu. It is asked to stop
// (SIGTERM) when the object goes, and must then end with status 0.
class HelperProcess {
public:
    // Starts it and waits until it logged "Tolvar started" (a test failure otherwise).
    explicit HelperProcess(std::string home, const std::map<std::string, std::string>& env = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return child_->pid(); }

    // "logs/events.log" as it is now.
    std::string events() const;
    bool logged(const std::string& text) const;
    // Leaves a request file with the requester "a test": written aside and renamed in, as the
    // command-line tool does.
    void ask(const std::string& name) const;

private:
    std::string home_;
    std::unique_ptr<ChildProcess> child_;
    bool started_ = false;
};

}  // namespace tolvar::test
