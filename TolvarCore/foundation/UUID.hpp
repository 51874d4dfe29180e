#pragma once
#include <string>

namespace tolvar {

// A new random (version 4) UUID in its standard 36-character text form, upper-case hex
// digits as the usual platform text gives them.
std::string randomUUID();

}  // namespace tolvar
