#pragma once
#include <functional>
#include <string>

namespace tolvar {

// Opens a folder or file with the desktop's default application (xdg-open, argv only), on a
// utility thread with a time limit. When xdg-open is not installed, or ends with a failure, `failed`
// gets one text that names the file, where it is and what xdg-open said: at once when xdg-open is
// missing, else on the utility thread.
void openInDesktop(const std::string& path, std::function<void(const std::string& text)> failed);

// That text, for xdg-open's exit status (-1: xdg-open is not installed) and what it wrote.
std::string openFailure(const std::string& path, int status, const std::string& said = {});

// What an opener wrote, fit for one line of the log: its last lines, each with control characters
// as spaces and runs of white space as one, joined by a space, at most `openerSaidLimit` bytes
// (never cutting a character), with "…" in front where earlier words were left out.
std::string openerSaid(const std::string& output);
inline constexpr std::size_t openerSaidLimit = 300;

}  // namespace tolvar
