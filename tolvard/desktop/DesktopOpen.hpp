#pragma once
#include <functional>
#include <string>

namespace tolvar {

// Opens a folder or file with the desktop's default application (xdg-open, argv only), on a
// utility thread with a time limit. When xdg-open is not installed, or ends with a failure (no
// application for the file among them), `failed` gets one text that names the file and where it
// is: at once when xdg-open is missing, else on the utility thread.
void openInDesktop(const std::string& path, std::function<void(const std::string& text)> failed);

// That text, for xdg-open's exit status (-1: xdg-open is not installed).
std::string openFailure(const std::string& path, int status);

}  // namespace tolvar
