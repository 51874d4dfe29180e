#include "VirtualDisplay.hpp"

#include <unistd.h>

namespace tolvar::test {

VirtualDisplay::VirtualDisplay(const std::string& folder) {
    const std::string program = "/usr/bin/Xvfb";
    if (access(program.c_str(), X_OK) != 0) return;
    std::string out = folder + "/xvfb-display.txt";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        std::map<std::string, std::string>{}, out);
    waitFor([&] { return slurp(out).find('\n') != std::string::npos; }, 20);
    std::string text = slurp(out);
    // (an append: GCC 12 warns wrongly on ":" + a temporary text)
    if (auto end = text.find('\n'); end != std::string::npos && end > 0) display_ = std::string(":").append(text, 0, end);
}

}  // namespace tolvar::test
