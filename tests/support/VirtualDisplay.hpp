#pragma once
#include <memory>
#include <string>

#include "ChildProcess.hpp"

namespace tolvar::test {

// An X server of the test's own (Xvfb), ended with the object; `display` is empty when it did
// not start or Xvfb is not installed.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& folder);
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

}  // namespace tolvar::test
