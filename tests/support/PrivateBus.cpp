/*
 * Writes a bus configuration into the given folder, starts dbus-daemon on it and takes the bus
 * address from the first line the daemon prints. The destructor sends SIGTERM and waits for the
 * exit; without a daemon it does nothing.
 */
#include "PrivateBus.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace tolvar::test {

PrivateBus::PrivateBus(const std::string& folder, const Options& options) {
    const std::string program = "/usr/bin/dbus-daemon";
    if (access(program.c_str(), X_OK) != 0) return;
    // No service folders: nothing on this bus is started on demand, so a missing service stays missing.
    std::string config = folder + "/bus.conf";
    // With no socket path given, "unix:dir=" lets the daemon pick a name in the folder, so the
    // real address is known only from what it prints.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>"
                          << (options.socket.empty() ? "unix:dir=" + folder : "unix:path=" + options.socket)
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << (options.anyUser ? "<allow user=\"*\"/>" : "")
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    std::string out = folder + "/bus-address.txt";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
        std::map<std::string, std::string>{}, out);
    // Waits for the line end, not just for some text, so a half-written address is never taken. If
    // none comes, the address stays empty.
    waitFor([&] { return slurp(out).find('\n') != std::string::npos; }, 20);
    std::string text = slurp(out);
    if (auto end = text.find('\n'); end != std::string::npos) address_ = text.substr(0, end);
}

PrivateBus::~PrivateBus() {
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    daemon_->waitExit(10);
}

}  // namespace tolvar::test
