#pragma once
#include <string_view>

namespace tolvar {

// A heads-up key as requests may carry it: 1 to 64 characters, each a letter or number of any
// script, ":", "-" or "_". The request reader checks keys with it before the relief planning
// (HeadsUp::validKey) ever sees them.
bool validHeadsUpKey(std::string_view key);

}  // namespace tolvar
