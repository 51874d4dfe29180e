#include "Entry.hpp"

#include <cstdio>

namespace tolvar {

int runMain(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("usage: tolvar [status|why|cool|free|disk|connections|services|start|stop|restart|version|help]\n",
               stderr);
    return 64;
}

}  // namespace tolvar
