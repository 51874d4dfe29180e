#include "Entry.hpp"

#include <string>
#include <vector>

#include "HelperRole.hpp"
#include "cli/CommandLine.hpp"
#include "drill/DrillRole.hpp"

namespace tolvar {

int runMain(int argc, char** argv) {
    // Exactly the one word "drill" makes the drill worker; any other argument the command-line tool.
    if (argc == 2 && std::string(argv[1]) == "drill") return runDrillRole();
    if (argc > 1) return runCommandLineTool(std::vector<std::string>(argv + 1, argv + argc));
    return runHelperRole();
}

}  // namespace tolvar
