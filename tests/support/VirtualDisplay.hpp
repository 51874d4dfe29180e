#pragma once
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.hpp"

namespace tolvar::test {

// An X server of the test's own (Xvfb), ended with the object; `display` is empty when it did
// not start or Xvfb is not installed.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& folder);
    // On the given display number (a server that comes back where one went away); `display` is
    // empty when that number is taken.
    VirtualDisplay(const std::string& folder, int number);
    const std::string& display() const { return display_; }
    // The server's number (":" and it is `display`).
    std::optional<int> number() const;
    // Kills the server as a crash would, and waits until it is gone.
    void kill();

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

}  // namespace tolvar::test
