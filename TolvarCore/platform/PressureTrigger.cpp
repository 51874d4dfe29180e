#include "platform/PressureTrigger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace tolvar {

int openMemoryPressureTrigger() {
    int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const char* trigger = "some 150000 1000000";
    if (::write(fd, trigger, std::strlen(trigger) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tolvar
