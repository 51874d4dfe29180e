#pragma once
#include <string>

#include "foundation/Config.hpp"

namespace tolvar::test {

// Settings for a helper that a test starts: every automatic action that could slow, stop, clear
// or archive something is off, and nothing outside this machine is asked. Tests switch on only
// what they check, aimed at their own children.
Config quietConfig();

// Writes quietConfig() as the home's config.json (0600).
void writeQuietConfig(const std::string& home);

}  // namespace tolvar::test
