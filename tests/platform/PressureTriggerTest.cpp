#include "platform/PressureTrigger.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

TEST(PressureTrigger, AnOrdinaryUsersTriggerIsAccepted) {
    if (::access("/proc/pressure/memory", R_OK | W_OK) != 0) GTEST_SKIP() << "no pressure accounting here";
    int fd = tolvar::openMemoryPressureTrigger();
    ASSERT_GE(fd, 0) << "the kernel refused the trigger";
    // A trigger that is set polls quietly until memory stalls.
    pollfd p{fd, POLLPRI, 0};
    EXPECT_GE(::poll(&p, 1, 0), 0);
    ::close(fd);
}
