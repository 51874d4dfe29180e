#pragma once
#include <sys/types.h>

#include <string>

#include "platform/Outcome.hpp"

namespace tolvar {

// Copies a regular file to a new file with `mode`, never through a link at either end and never
// over something already at `to`. A copy that fails part way is removed again.
Outcome copyFile(const std::string& from, const std::string& to, mode_t mode);

// Cuts a regular file to nothing in place (not through a link): a writer in append mode goes on
// at its start.
Outcome emptyFile(const std::string& path);

}  // namespace tolvar
