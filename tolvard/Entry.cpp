#include "Entry.hpp"

#include <string>
#include <vector>

#include "cli/CommandLine.hpp"
#include "HelperRole.hpp"

namespace tolvar {

int runMain(int argc, char** argv) {
    // Any argument makes this the command-line tool.
    if (argc > 1) return runCommandLineTool(std::vector<std::string>(argv + 1, argv + argc));
    return runHelperRole();
}

}  // namespace tolvar
