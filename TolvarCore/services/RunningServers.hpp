#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// The servers running on this machine, and the shell lines built from argument lists.
struct RunningServers {
    // The arguments as one shell line: each argument one word, joined with single spaces.
    static std::string shellLine(const std::vector<std::string>& arguments);
    // One argument as one shell word: as it is when nothing in it means anything to a shell,
    // else between single quotes; an empty argument is ''.
    static std::string shellWord(std::string_view argument);
};

}  // namespace tolvar
