#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// The programs that make up the Linux desktop itself: the display server, the desktop's shell and
// panels, window and session managers, the notification servers, the sound servers and the file
// managers. Stopping one of
// them takes the person's screen, sound or files away, so they are never stopped and never offered
// to force quit, whatever the configuration says.
const std::vector<std::string>& desktopProcessNames();

// Whether a process name is one of those, in any letter case. The kernel keeps only the first 15 bytes of a name, so a
// 15-byte name also matches the longer entry it begins ("gnome-session-b").
bool isDesktopProcess(std::string_view name);

}  // namespace tolvar
