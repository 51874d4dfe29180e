#include "platform/PressureTrigger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace tolvar {

int openMemoryPressureTrigger() {
    // Without CAP_SYS_RESOURCE the kernel takes only windows that are whole multiples of 2 s
    // (EINVAL otherwise), so the 2 s window is the one an ordinary user can always set.
    constexpr std::string_view trigger{"some 150000 2000000", sizeof "some 150000 2000000"};  // with its NUL
    int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, trigger.data(), trigger.size()) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tolvar
