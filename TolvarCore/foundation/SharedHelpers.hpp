#pragma once
#include <string>
#include <string_view>

#include "platform/Outcome.hpp"

namespace tolvar {

// Appends the line and one "\n" (the file made 0600 when new). A file already over maxBytes is
// first moved to the same name with ".1" appended (replacing an older one), so one older
// generation remains. The reason when the line could not be written.
Outcome appendLine(std::string_view line, const std::string& path, long long maxBytes);

// A leading "~" (alone or followed by a user's name) becomes that home folder; the result is
// an absolute path (a relative one counts from the current working folder).
std::string expand(std::string_view path);

// A size in gigabytes as words: "%.1f GB" below 10, "%.0f GB" from 10 up; negative and NaN as 0.
std::string gbWords(double gb);

}  // namespace tolvar
