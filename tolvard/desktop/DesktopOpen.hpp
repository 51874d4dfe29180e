#pragma once
#include <string>

namespace tolvar {

// Opens a folder or file with the desktop's default application (xdg-open, argv only), on a
// utility thread with a time limit; false when xdg-open is not installed.
bool openInDesktop(const std::string& path);

}  // namespace tolvar
