#pragma once
#include <memory>
#include <string>

#include "ChildProcess.hpp"

namespace tolvar::test {

// A session bus of the test's own (dbus-daemon --session), ended with the object. `address` is
// empty when dbus-daemon is not installed or did not start: the test then skips.
class PrivateBus {
public:
    struct Options {
        // The socket's path; empty: one the daemon names in the folder.
        std::string socket;
        // Any user may connect, not only the daemon's own (a test's helper run as another user).
        bool anyUser = false;
    };
    explicit PrivateBus(const std::string& folder) : PrivateBus(folder, Options{}) {}
    PrivateBus(const std::string& folder, const Options& options);
    ~PrivateBus();
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace tolvar::test
