// A notification server in a process of its own: owns org.freedesktop.Notifications on the bus
// given as its one argument, says "ready" on standard output, and serves until SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "FakeNotificationServer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS-ADDRESS\n", argv[0]);
        return 2;
    }
    // Blocked before the server's thread starts, so that the signal waits here for sigwait.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    tolvar::test::FakeNotificationServer server(argv[1]);
    if (!server.ready()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    // Ends at once: nothing is left to do, and the server's thread may be waiting on the bus.
    std::_Exit(0);
}
