#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {
struct Config;
}

namespace tolvar::ConfigKeys {

// The keys of a configuration file that Tolvar doesn't know (a misspelt "enabeld"): reading
// ignores them, so they are named for a person to mend. Each as its path ("calm.enabeld",
// "services[0].nmae", "memoryGuards[1].overGb", a top-level "alertz"), in the file's order (keys
// sorted within an object). Only the keys of the record itself are looked at: the keys of a map
// setting ("environment", "keepUntil") are the user's own. Nothing for bytes that are not a JSON
// object.
std::vector<std::string> unknown(std::string_view bytes);

// What the configuration has Tolvar do on its own, each as what it does and the key that turns it
// off ("slowing the busiest programs while the computer is hot or busy (calm.enabled)"), in a
// fixed order; empty when nothing acts on its own.
std::vector<std::string> automaticActions(const Config& config);

// The automatic actions a file turns on by having no "setup" section (it is then read over the
// defaults of a Tolvar set up before that section existed), as automaticActions words them; empty
// for a file with the section, an empty object, or bytes that do not read.
std::vector<std::string> onWithoutSetup(std::string_view bytes);

}  // namespace tolvar::ConfigKeys
