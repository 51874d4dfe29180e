/*
 * Starts a private Xvfb as a child process and learns its display from what the server writes:
 * "-displayfd 1" makes it print the number on its standard output, which is read back from a file
 * in the given folder. One constructor lets the server pick the number, the other asks for a fixed
 * one. The display stays empty until a full line has arrived.
 */
#include "VirtualDisplay.hpp"

#include <signal.h>
#include <unistd.h>

namespace tolvar::test {

namespace {
const std::string program = "/usr/bin/Xvfb";
}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& folder) {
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

VirtualDisplay::VirtualDisplay(const std::string& folder, int number) {
    if (access(program.c_str(), X_OK) != 0) return;
    std::string name = std::string(":").append(std::to_string(number));
    std::string out = folder + "/xvfb-display-" + std::to_string(number) + ".txt";
    // -displayfd with a number asks for that one and writes it once the server listens.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, name, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        std::map<std::string, std::string>{}, out);
    // Xvfb exits when the number is taken, so the wait also ends then instead of lasting the full
    // 20 seconds.
    bool up = waitFor([&] { return slurp(out).find('\n') != std::string::npos || !server_->running(); }, 20);
    if (up && server_->running()) display_ = name;
}

std::optional<int> VirtualDisplay::number() const {
    // A started display such as ":99" has at least two characters and gives 99; an empty one gives
    // no number.
    if (display_.size() < 2) return std::nullopt;
    return std::stoi(display_.substr(1));
}

void VirtualDisplay::kill() {
    if (!server_) return;
    server_->signal(SIGKILL);
    server_->waitExit(patience);
}

}  // namespace tolvar::test
