#include "foundation/DesktopNames.hpp"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

TEST(DesktopNames, TheDesktopsOwnProgramsAreKnownByTheirKernelNames) {
    struct Case {
        const char* name;
        bool desktop;
    } cases[] = {
        {"Xorg", true},
        {"Xwayland", true},
        {"gnome-shell", true},
        {"Thunar", true},           // Thunar names its process with a capital
        {"gnome-session-b", true},  // the kernel's 15 bytes of gnome-session-binary
        {"gnome-session-x", false},
        {"pipewire", true},
        {"dunst", true},  // notification servers: found by name when there is no bus to ask
        {"xfce4-notifyd", true},
        {"notification-da", true},  // the kernel's 15 bytes of notification-daemon
        {"swaync", true},
        {"pipewire-pulse", false},  // not in the list as such: exact names only
        {"node", false},
        {"marcopolo", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDesktopProcess(c.name), c.desktop) << c.name;
}

}  // namespace
}  // namespace tolvar
